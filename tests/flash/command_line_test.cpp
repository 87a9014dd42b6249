/*
 * Passes argument lists to read_invocation and checks what comes back: either options to run with,
 * or an exit status with text for the user. The helper read() catches both output streams as
 * strings, so messages can be compared without starting a process. The CommandLine fixture
 * provides image files in a temporary working directory and two emulated boards whose paths serve
 * as ports. SlotCommandLine puts a fake device tree on top, with device nodes that link to those
 * boards, so that slots and the port list can be tested without real adapters. No board is
 * programmed here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "bootsim/board.hpp"
#include "device/serial/serial_port.hpp"
#include "fake_device_tree.hpp"
#include "flash/command_line.hpp"
#include "test_support.hpp"
#include "version/version.hpp"

namespace qn708::flash {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one call gave. When `invocation.options` is empty, the tool is to end with
// `invocation.exit_status`, which is 0 after help, version or a list and 2 after bad input.
struct Outcome {
    Invocation invocation;
    std::string out;
    std::string err;
};

// The arguments come without the program name. Tests that do not care about slots leave `tree` out
// and get a default DeviceTree.
Outcome read(const std::vector<std::string>& arguments, const DeviceTree& tree = {}) {
    std::ostringstream out;
    std::ostringstream err;
    Invocation invocation = read_invocation(arguments, out, err, tree);
    return {std::move(invocation), out.str(), err.str()};
}

// The file names are relative, so `dir` has to be constructed before the constructor's body writes
// them; as a member it is.
class CommandLine : public ::testing::Test {
  protected:
    CommandLine() {
        // One usable image and two that must be refused: an empty file and, below, a directory.
        qn708::testing::write_file("fw.bin", qn708::testing::pattern_bytes(3000));
        qn708::testing::write_file("empty.bin", "");
        std::filesystem::create_directory("images");
    }
    qn708::testing::TempWorkDir dir;
    bootsim::Board board;
    bootsim::Board other_board;
};

TEST_F(CommandLine, GoodInvocationKeepsEveryPortAndDefaultsToTheFastestRate) {
    const auto result = read({"--port", board.path(), "--port", other_board.path(), "--image",
                              "fw.bin", "--erase", "--loop", "--json"});
    ASSERT_TRUE(result.invocation.options) << result.err;
    const FlashOptions& options = *result.invocation.options;
    // Ports keep the order of the command line, which here is also the order of the two boards.
    EXPECT_EQ(options.ports, (std::vector<std::string>{board.path(), other_board.path()}));
    EXPECT_EQ(options.settings.image, "fw.bin");
    // No --baud was given, so this is the default.
    EXPECT_EQ(options.settings.rate.text(), "2000000");
    EXPECT_TRUE(options.settings.erase && options.settings.mass_production && options.json);
    EXPECT_FALSE(options.settings.reboot || options.verbose);
    // A good invocation is silent, so anything printed here would be a stray warning.
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(options.answer_timeout);  // a port waits for its board until stopped
    // The busy check opened and closed the ports: they are free again.
    SerialPort port;
    // Opening throws when the port cannot be had, so this fails if the check had left its own
    // descriptor open.
    EXPECT_NO_THROW(port.open(board.path(), 115200));
}

TEST_F(CommandLine, TimeoutIsTheLongestWaitForABootLoaderOutsideMassProduction) {
    // Fractions of a second are taken: 2.5 becomes 2500 ms.
    const auto given = read({"--port", board.path(), "--image", "fw.bin", "--timeout", "2.5"});
    ASSERT_TRUE(given.invocation.options) << given.err;
    EXPECT_EQ(given.invocation.options->answer_timeout, std::chrono::milliseconds(2500));
    // The first two values are bad in themselves. The 5 in the third would be fine alone and is
    // refused only because of --loop.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--timeout", "0"}, "--timeout"},
        {{"--timeout", "soon"}, "--timeout"},
        {{"--timeout", "5", "--loop"}, "--timeout is not for mass production (--loop)"},
    };
    for (const auto& [extra, message] : refused) {
        SCOPED_TRACE(message);
        // These arguments are valid on their own, so the refusal can come only from the extra
        // ones.
        std::vector<std::string> arguments = {"--port", board.path(), "--image", "fw.bin"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = read(arguments);
        EXPECT_EQ(result.invocation.exit_status, 2);
        EXPECT_THAT(result.err, HasSubstr(message));
    }
}

TEST_F(CommandLine, AMistypedOptionIsAnsweredWithTheOptionItMeant) {
    const std::pair<std::string, std::string> cases[] = {
        {"--imgae", "--imgae: did you mean --image?"},  // two letters swapped
        {"--prot", "--prot: did you mean --port?"},     // one letter off
        {"--time", "--time: did you mean --timeout?"},  // the one option it begins
        {"-image", "-image: did you mean --image?"},    // one dash
        {"--erse", "--erse: did you mean --erase?"},    // a letter left out
    };
    for (const auto& [word, answer] : cases) {
        SCOPED_TRACE(word);
        // The misspelt word replaces --image, so the required image is missing too and fw.bin is
        // left without an option. The user must still get one line, the one with the suggestion.
        const auto result = read({"--port", board.path(), word, "fw.bin"});
        EXPECT_EQ(result.invocation.exit_status, 2);
        EXPECT_THAT(result.err, HasSubstr(answer));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // A word that resembles no option gets no guess, since a wrong one would mislead more than it
    // helps.
    const auto far = read({"--port", board.path(), "--image", "fw.bin", "--xyzzy"});
    EXPECT_THAT(far.err, ::testing::Not(HasSubstr("did you mean")));
}

TEST_F(CommandLine, HelpAndVersionPrintAndExitZero) {
    // Help is answered although the otherwise required port and image are missing.
    const auto help = read({"--help"});
    EXPECT_FALSE(help.invocation.options);
    EXPECT_EQ(help.invocation.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--port"));
    EXPECT_THAT(help.out, HasSubstr("--baud"));
    // In sections, with examples and the exit statuses; what an option needs or excludes is
    // said in its words, not in CLI11's columns.
    for (const char* part :
         {"\nBoards:\n", "\nProgramming:\n", "\nOutput:\n", "\nLine:\n", "\nProduction orders:\n",
          "\nExamples", "\nExit status:\n", "\n  --timeout SECONDS   "})
        EXPECT_THAT(help.out, HasSubstr(part));
    // CLI11 puts options without a group under this heading, so a new option that was given no
    // section makes this fail.
    EXPECT_THAT(help.out, ::testing::Not(HasSubstr("\nOptions:\n")));  // every option in a section
    EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Excludes:")));
    EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Needs:")));
    // Holds the help to 79 columns, so it does not wrap on a terminal of 80. The size is in bytes,
    // which equals columns for plain ASCII text.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;

    const auto version = read({"--version"});
    EXPECT_FALSE(version.invocation.options);
    EXPECT_EQ(version.invocation.exit_status, 0);
    // Compared whole, so scripts can rely on the version being the complete output.
    EXPECT_EQ(version.out, std::string(kVersionText) + "\n");
}

TEST_F(CommandLine, BadInputGetsOneLineAndStatusTwo) {
    // Stays open until the test ends, so every case that names the other board's port finds it
    // taken.
    SerialPort held;  // another program holds this port
    held.open(other_board.path(), 115200);
    const std::string good = board.path();
    // The same device under other names: a link to it, and its path with a doubled slash.
    std::filesystem::create_symlink(good, "board-link");
    // A path such as /dev/pts/5 becomes /dev//pts/5: a different string for the same device, which
    // a plain comparison of the arguments would let through. This needs a board path that starts
    // with /dev/.
    const std::string doubled = "/dev//" + good.substr(std::string("/dev/").size());
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Expected messages are parts of the line, so a case names just the words that matter. Where a
    // case needs a certificate file that exists, fw.bin is given: these refusals come from how the
    // options combine or from a missing file.
    const Case cases[] = {
        {{"--port", good, "--image", "fw.bin", "--baud", "9600"}, "unsupported rate 9600"},
        {{"--port", good, "--image", "none.bin"}, "image none.bin not found"},
        {{"--port", good, "--image", "empty.bin"}, "image empty.bin is empty"},
        {{"--port", good, "--image", "images"}, "image images is a directory"},
        {{"--port", "/dev/qn708-no-such-port", "--image", "fw.bin"},
         "port /dev/qn708-no-such-port does not exist"},
        {{"--port", good, "--port", other_board.path(), "--image", "fw.bin"},
         "port is in use by another program"},
        {{"--port", good, "--port", good, "--image", "fw.bin"}, "is given more than once"},
        {{"--port", good, "--port", "board-link", "--image", "fw.bin"},
         "ports " + good + " and board-link are the same device"},
        {{"--port", doubled, "--port", good, "--image", "fw.bin"}, "are the same device"},
        {{"--port", good, "--image", "fw.bin", "--loop", "--reboot"}, "excludes"},
        {{"--image", "fw.bin"}, "--port or --slot is required"},
        {{"--port", good}, "--image is required"},
        {{"--list", "--port", good}, "excludes"},
        {{"--port", good, "--image", "fw.bin", "--speed", "1"}, "--speed"},
        {{"--port", good, "--image", "fw.bin", "--line", "mqtts://pc07@broker.plant", "--station",
          "pc07"},
         "mqtts:// needs --line-ca"},
        {{"--port", good, "--image", "fw.bin", "--line", "mqtt://pc07@127.0.0.1", "--station",
          "pc07", "--line-ca", "fw.bin"},
         "give it as mqtts://"},
        {{"--port", good, "--image", "fw.bin", "--line", "mqtts://pc07@broker.plant", "--station",
          "pc07", "--line-ca", "none.crt"},
         "--line-ca: the CA file none.crt does not exist"},
        {{"--port", good, "--image", "fw.bin", "--line", "mqtts://pc07@broker.plant", "--station",
          "pc07", "--line-ca", "fw.bin", "--line-cert", "fw.bin"},
         "--line-cert without --line-key"},
        {{"--port", good, "--image", "fw.bin", "--line-ca", "fw.bin"}, "--line-ca requires --line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = read(c.arguments);
        EXPECT_FALSE(result.invocation.options);
        EXPECT_EQ(result.invocation.exit_status, 2);
        // Errors go to the error stream alone, so a script that reads the output never takes a
        // message for data.
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, StartsWith("qn708-flash: "));
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // With the check for the last character below, one line end means exactly one complete
        // line, with no usage text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.back(), '\n');
    }
}

// A rack on a fake device tree whose device nodes are links to emulated boards, so ports
// picked by slot can be opened.
class SlotCommandLine : public CommandLine {
  protected:
    // The device directory must exist before links can be made in it. ttyUSB3 leads to `board` and
    // ttyUSB2 to `other_board`; the numbers run against the order of the boards, so a mix-up of
    // the two shows.
    SlotCommandLine() {
        rack.add_test_rack();
        std::filesystem::create_directory(tree.dev);
        std::filesystem::create_symlink(board.path(), tree.dev / "ttyUSB3");
        std::filesystem::create_symlink(other_board.path(), tree.dev / "ttyUSB2");
    }
    // Declared before `tree`, whose initialiser calls rack.root(); members are constructed in
    // order of declaration.
    qn708::testing::FakeDeviceTree rack{dir.path() / "sys"};
    DeviceTree tree{rack.root(), dir.path() / "dev"};
    // The port path as the tool prints and keeps it: the node in the fake directory, not the
    // board's pty behind the link.
    std::string node(const char* name) const { return (tree.dev / name).string(); }
};

TEST_F(SlotCommandLine, ListShowsEveryPortWithItsSlotAsLinesOrJson) {
    const auto plain = read({"--list"}, tree);
    EXPECT_FALSE(plain.invocation.options);
    EXPECT_EQ(plain.invocation.exit_status, 0);
    EXPECT_EQ(plain.err, "");
    std::istringstream lines(plain.out);
    std::vector<std::string> got;
    // Split into lines first, so the count below covers the whole list and each check looks at one
    // port.
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 6u) << plain.out;
    EXPECT_EQ(got[0], node("ttyACM0") + " slot=1-3 usb=2e8a:000a serial=E6614 driver=cdc_acm");
    // A port that is not on USB is listed too, with a dash for each value it does not have, so the
    // number of fields stays the same.
    EXPECT_EQ(got[1], node("ttyS0") + " slot=- usb=- serial=- driver=serial");
    EXPECT_EQ(got[3],
              node("ttyUSB1") + " slot=3-1:1.0 usb=0403:6010 serial=FT2232X driver=ftdi_sio");

    // One object per line rather than one array, so a reader can take the ports one at a time.
    const auto json = read({"--list", "--json"}, tree);
    EXPECT_EQ(json.invocation.exit_status, 0);
    std::istringstream objects(json.out);
    std::string first;
    std::getline(objects, first);
    EXPECT_EQ(first, R"({"port":")" + node("ttyACM0") +
                         R"(","slot":"1-3","usb_id":"2e8a:000a","serial_number":"E6614",)"
                         R"("driver":"cdc_acm"})");
    std::string second;
    std::getline(objects, second);
    // The second port is ttyS0 again: what the plain list shows as a dash is null here, not the
    // string "-".
    EXPECT_THAT(second, HasSubstr(R"("slot":null,"usb_id":null,"serial_number":null)"));
}

TEST_F(SlotCommandLine, SlotsPickPortsInCommandLineOrderAmongNamedPorts) {
    const auto result =
        read({"--slot", "1-2.4.2", "--port", node("ttyUSB2"), "--image", "fw.bin"}, tree);
    ASSERT_TRUE(result.invocation.options) << result.err;
    const FlashOptions& options = *result.invocation.options;
    // Slot 1-2.4.2 resolves to ttyUSB3 and stays first because --slot came first; slots and named
    // ports share one order instead of being collected in two groups.
    EXPECT_EQ(options.ports, (std::vector<std::string>{node("ttyUSB3"), node("ttyUSB2")}));
    // A port named directly learns its slot too.
    EXPECT_EQ(options.slots, (std::map<std::string, std::string>{{node("ttyUSB3"), "1-2.4.2"},
                                                                 {node("ttyUSB2"), "3-1:1.1"}}));
}

TEST_F(SlotCommandLine, ASlotThatHoldsNoPortIsBadInput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // An adapter with two ports has a slot for each interface, so 3-1 alone is ambiguous and the
    // message lists the choices. In the last case slot 3-1:1.1 is ttyUSB2, which is also named
    // directly: duplicates must be looked for after slots are resolved. The line ends in the first
    // two messages make sure that nothing follows them.
    const Case cases[] = {
        {{"--slot", "9-9", "--image", "fw.bin"}, "slot 9-9 holds no serial port\n"},
        {{"--port", node("ttyUSB2"), "--slot", "3-1", "--image", "fw.bin"},
         "slot 3-1 holds no serial port (its adapter's ports are in slots 3-1:1.0, 3-1:1.1)\n"},
        {{"--slot", "3-1:1.1", "--port", node("ttyUSB2"), "--image", "fw.bin"},
         "is given more than once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = read(c.arguments, tree);
        EXPECT_FALSE(result.invocation.options);
        EXPECT_EQ(result.invocation.exit_status, 2);
        EXPECT_THAT(result.err, StartsWith("qn708-flash: "));
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
}

}  // namespace
}  // namespace qn708::flash
