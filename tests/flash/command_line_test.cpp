#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "board.hpp"
#include "command_line.hpp"
#include "serial_port.hpp"
#include "test_support.hpp"
#include "version.hpp"

namespace qn708::flash {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    Invocation invocation;
    std::string out;
    std::string err;
};

Outcome read(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    Invocation invocation = read_invocation(arguments, out, err);
    return {std::move(invocation), out.str(), err.str()};
}

class CommandLine : public ::testing::Test {
  protected:
    CommandLine() {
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
    EXPECT_EQ(options.ports, (std::vector<std::string>{board.path(), other_board.path()}));
    EXPECT_EQ(options.image, "fw.bin");
    EXPECT_EQ(options.baud, "2000000");
    EXPECT_TRUE(options.erase && options.loop && options.json);
    EXPECT_FALSE(options.reboot || options.verbose);
    EXPECT_EQ(result.err, "");
    // The busy check opened and closed the ports: they are free again.
    SerialPort port;
    EXPECT_NO_THROW(port.open(board.path(), 115200));
}

TEST_F(CommandLine, HelpAndVersionPrintAndExitZero) {
    const auto help = read({"--help"});
    EXPECT_FALSE(help.invocation.options);
    EXPECT_EQ(help.invocation.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--port"));
    EXPECT_THAT(help.out, HasSubstr("--baud"));

    const auto version = read({"--version"});
    EXPECT_FALSE(version.invocation.options);
    EXPECT_EQ(version.invocation.exit_status, 0);
    EXPECT_EQ(version.out, std::string(kVersionText) + "\n");
}

TEST_F(CommandLine, BadInputGetsOneLineAndStatusTwo) {
    SerialPort held;  // another program holds this port
    held.open(other_board.path(), 115200);
    const std::string good = board.path();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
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
        {{"--port", good, "--image", "fw.bin", "--loop", "--reboot"}, "excludes"},
        {{"--image", "fw.bin"}, "--port is required"},
        {{"--port", good, "--image", "fw.bin", "--speed", "1"}, "--speed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = read(c.arguments);
        EXPECT_FALSE(result.invocation.options);
        EXPECT_EQ(result.invocation.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, StartsWith("qn708-flash: "));
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.back(), '\n');
    }
}

}  // namespace
}  // namespace qn708::flash
