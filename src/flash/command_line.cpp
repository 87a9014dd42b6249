/*
 * Turns the program's arguments into either complete run options or an exit status whose message
 * is already written. The add_... functions bind CLI11 options to the members of one CommandLine,
 * and after the parse --list, --make-order and --approve-order end in read_invocation(), while
 * anything else is completed and checked as a run. Rules that CLI11 can hold by itself (ranges,
 * needs, excludes) stand beside the options; those that depend on several values, on the order or
 * on files come after the parse and hand their problem back as text for refuse(). The groups must
 * be added in the order shown, because later ones use option pointers set by earlier ones.
 */
#include "flash/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <set>

#include "cli/parse_arguments.hpp"
#include "device/protocol/line_rate.hpp"
#include "flash/help_text.hpp"
#include "flash/input_checks.hpp"
#include "flash/line_publishing.hpp"
#include "flash/order_options.hpp"
#include "flash/port_list.hpp"
#include "flash/port_picks.hpp"
#include "line/protocol/line_topics.hpp"
#include "version/version.hpp"

namespace qn708::flash {

namespace {

std::string rate_list() {
    std::string list;
    for (const LineRate rate : LineRate::all()) {
        // Empty only before the first rate, so the separator stands between rates and not at
        // either end.
        if (!list.empty())
            list += ", ";
        list += rate.text();
    }
    return list;
}

// Built once, at the first call, and then shared. The validator's own description is empty, so
// CLI11 adds nothing to the option's type in the help; the rates are listed in the option's text
// instead.
const CLI::Validator& supported_rate() {
    static const CLI::Validator validator(
        [](std::string& rate) -> std::string {
            // To CLI11 an empty string means the value passed; other text is the error it reports.
            if (LineRate::parse(rate))
                return {};
            return "unsupported rate " + rate + " (use one of " + rate_list() + ")";
        },
        "");
    return validator;
}

// Names the first port that comes a second time. Names are compared as exact text, so two
// spellings of one port count as different. FlashRun makes a lane with its own job for each entry,
// so a repeated port would get two jobs.
std::optional<std::string> repeated_port(const std::vector<std::string>& ports) {
    std::set<std::string> seen;
    for (const auto& port : ports) {
        if (!seen.insert(port).second)
            return "port " + port + " is given more than once";
    }
    return std::nullopt;
}

// The empty options tell the caller that there is nothing to run; the status is the one for bad
// usage.
Invocation refuse(std::ostream& err, const std::string& problem) {
    err << kProgramName << ": " << problem << "\n";
    return {std::nullopt, kExitBadUsage};
}

// --port and --slot values in the order they were given, so that a mix of both keeps it.
std::vector<PortPick> picks_in_order(const CLI::App& app, const CLI::Option* port_option,
                                     const std::vector<std::string>& ports,
                                     const CLI::Option* slot_option,
                                     const std::vector<std::string>& slots) {
    // CLI11 stores the values per option, which loses their order across the two. For --port A
    // --slot S --port B it holds ports {A, B} and slots {S}; the parse order port, slot, port then
    // takes A, S and B in turn, with the flag marking S as a slot. The bounds tests keep an index
    // from running past its values.
    std::vector<PortPick> picks;
    std::size_t next_port = 0;
    std::size_t next_slot = 0;
    // CLI11 lists an option once per value it took.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == port_option && next_port < ports.size())
            picks.push_back({ports[next_port++], false});
        if (option == slot_option && next_slot < slots.size())
            picks.push_back({slots[next_slot++], true});
    }
    return picks;
}

// The command line as CLI11 reads it: the run's options, and what decides between a run,
// --list and --make-order. The options are bound to its members: it stays where it is made.
struct CommandLine {
    CLI::App app{"Programs firmware into QN708 boards over USB serial ports.", kProgramName};
    FlashOptions options;
    std::vector<std::string> port_names;
    std::vector<std::string> slots;
    bool list = false;
    std::string order_file;
    std::vector<std::string> order_keys;
    OrderRequest request;
    // Owned by `app` and null until the add_... function of their group has run. After the parse,
    // dereferencing one asks whether the option was given.
    CLI::Option* port_option = nullptr;
    CLI::Option* slot_option = nullptr;
    CLI::Option* order_option = nullptr;
    CLI::Option* make_option = nullptr;
    std::string approve_file;
    CLI::Option* approve_option = nullptr;
};

// The options added since the last section was named go into `section` of the help.
void put_in_section(CLI::App& app, const std::string& section) {
    // "Options" is the group CLI11 gives an option that was not assigned one. An option already in
    // a section is therefore left alone, and each section must be named before the next one's
    // options are added.
    for (CLI::Option* option : app.get_options()) {
        if (option->get_group() == "Options")
            option->group(section);
    }
}

// --port, --slot, --image and --list: which boards, with what.
void add_board_options(CommandLine& command) {
    CLI::App& app = command.app;
    command.port_option =
        app.add_option("--port", command.port_names, "serial port of a board (repeat for several)")
            ->type_name("PORT");
    command.slot_option =
        app.add_option("--slot", command.slots,
                       "the port whose adapter sits in this USB slot, as --list shows it "
                       "(repeat for several; mixes with --port)")
            ->type_name("PATH");
    auto* image_option =
        app.add_option("--image", command.options.settings.image, "firmware image to program")
            ->type_name("FILE");
    // excludes() works both ways in CLI11, so the order of the two options on the command line
    // does not matter.
    app.add_flag("--list", command.list,
                 "list every serial port with its slot, USB id, serial number and driver")
        ->excludes(command.port_option)
        ->excludes(command.slot_option)
        ->excludes(image_option);
    put_in_section(app, "Boards");
}

// --baud, --erase, --loop and --reboot: how the boards are programmed.
void add_programming_options(CommandLine& command) {
    CLI::App& app = command.app;
    // The --baud callback dereferences the parsed rate without a test. It may, because CLI11 runs
    // an option's checks before its callback, so a text supported_rate() refuses does not get
    // there. Removing the check would make that dereference undefined.
    ProgrammingSettings& settings = command.options.settings;
    // Parsed once, here: the checked text becomes the rate.
    app.add_option_function<std::string>(
           "--baud",
           [&settings](const std::string& text) { settings.rate = *LineRate::parse(text); },
           "transfer rate (" + rate_list() + ")")
        ->check(supported_rate())
        ->type_name("RATE")
        ->default_str(settings.rate.text());
    app.add_flag("--erase", settings.erase, "erase the flash before programming");
    auto* loop = app.add_flag("--loop", settings.mass_production,
                              "mass production: board after board until Ctrl-C");
    app.add_option("--quarantine-after", command.options.quarantine_after,
                   "with --loop: a port whose boards fail N in a row takes no further board "
                   "(0: never)")
        ->check(CLI::Range(0u, 1000u))
        ->type_name("N")
        ->default_str(std::to_string(kQuarantineAfterDefault));
    // A board in mass production is watched until it is removed, never rebooted.
    app.add_flag("--reboot", settings.reboot,
                 "reboot the board after programming (not with --loop)")
        ->excludes(loop);
    // Seconds become whole milliseconds by rounding: 2.5 gives 2500, and 1.005, whose product
    // falls just under 1005, still gives 1005. The clash with --loop is not stated as excludes()
    // here, because an order can switch mass production on after the parse; run_problem() tests
    // it.
    app.add_option_function<double>(
           "--timeout",
           [&options = command.options](double seconds) {
               options.answer_timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
           },
           "fail a board whose boot loader has not answered within SECONDS (not with --loop); "
           "without it a port waits until Ctrl-C")
        ->check(CLI::Range(0.1, 86400.0).description(""))
        ->type_name("SECONDS");
    put_in_section(app, "Programming");
}

// --json, --verbose, --line and --station: where the run tells what happens.
void add_output_options(CommandLine& command) {
    CLI::App& app = command.app;
    FlashOptions& options = command.options;
    app.add_flag("--json", options.json, "one JSON object per line for each event");
    app.add_flag("--verbose", options.verbose, "show the programming job's diagnostics on stderr");
    // Called in the middle of the function on purpose: --json and --verbose go into "Output", and
    // what is added below is left for "Line".
    put_in_section(app, "Output");
    auto* line_option = app.add_option("--line", options.line,
                                       "publish the boards and their records to the line's "
                                       "broker, mqtt://[user@]host[:port] or over TLS "
                                       "mqtts://[user@]host[:port]; the password is taken "
                                       "from QN708_LINE_PASSWORD")
                            ->type_name("URL");
    auto* station_option =
        app.add_option("--station", options.station, "this station's name on the line")
            ->type_name("NAME");
    // Each needs the other, so one alone fails in the parse. Later code can take a given line to
    // mean that a station was given too.
    line_option->needs(station_option);
    station_option->needs(line_option);
    // This and the next two only need --line here. Whether they fit the URL's scheme depends on
    // its value, so line_problem() has that checked.
    app.add_option("--line-ca", options.line_ca,
                   "with mqtts://: the CA file that signed the broker's certificate")
        ->type_name("FILE")
        ->needs(line_option);
    app.add_option("--line-cert", options.line_cert,
                   "with mqtts://: this station's certificate, for a broker that takes it as "
                   "the login (with --line-key)")
        ->type_name("FILE")
        ->needs(line_option);
    app.add_option("--line-key", options.line_key,
                   "with mqtts://: the key of --line-cert (owner-only permissions)")
        ->type_name("FILE")
        ->needs(line_option);
    // With 15 seconds, the broker gives up on a silent station after 22.5.
    app.add_option("--line-keepalive", options.line_keepalive,
                   "the broker takes this station as gone after 1.5 times this many seconds "
                   "of silence (default 15)")
        ->type_name("SECONDS")
        ->check(CLI::Range(qn708::line::kMinKeepaliveSeconds, qn708::line::kMaxKeepaliveSeconds))
        ->needs(line_option);
    put_in_section(app, "Line");
}

// Production orders: the image pinned by its SHA-256, the settings and the count.
void add_order_options(CommandLine& command) {
    CLI::App& app = command.app;
    OrderRequest& request = command.request;
    command.order_option =
        app.add_option("--order", command.order_file,
                       "run this production order (its image, settings and count)")
            ->type_name("FILE");
    auto* line_order_option =
        app.add_option("--line-order", command.options.line_order,
                       "run this order released on the line (with --line and --station: its "
                       "image fetched into the station's cache)")
            ->excludes(command.order_option)
            ->type_name("NUMBER");
    // Writing an order uses no port, hence the exclusions. --image is not among them, since
    // make_order_file() requires it.
    command.make_option = app.add_option("--make-order", request.file,
                                         "write a production order for --image and exit")
                              ->type_name("FILE")
                              ->excludes(command.order_option)
                              ->excludes(line_order_option)
                              ->excludes(command.port_option)
                              ->excludes(command.slot_option);
    // needs() covers one direction only: --number without --make-order fails in the parse, while
    // --make-order without --number is caught in make_order_file().
    app.add_option("--number", request.number, "the order's number (with --make-order)")
        ->type_name("TEXT")
        ->needs(command.make_option);
    app.add_option("--product", request.product, "what the order makes (with --make-order)")
        ->type_name("TEXT")
        ->needs(command.make_option);
    // The empty description keeps the range out of the help; the limits still hold.
    app.add_option("--count", request.count, "boards to program (with --make-order)")
        ->type_name("N")
        ->check(CLI::Range(1u, 100000000u).description(""))
        ->needs(command.make_option);
    app.add_option("--note", request.note, "a note kept in the order (with --make-order)")
        ->type_name("TEXT")
        ->needs(command.make_option);
    // No delimiter is set, so CLI11 does not split at the commas and each value arrives whole.
    app.add_option("--unit-field", request.unit_fields,
                   "per-board data written into each board's image: a counter FORMAT (u32le "
                   "u32be u64le u64be dec hex mac) from FIRST to LAST (repeat for several; with "
                   "--make-order)")
        ->type_name("NAME=FORMAT@OFFSET,FIRST..LAST[,STEP]")
        ->needs(command.make_option);
    app.add_option("--unit-list", request.unit_lists,
                   "per-board data from a list file, one line of hex bytes per board, pinned by "
                   "its SHA-256 (repeat for several; with --make-order)")
        ->type_name("NAME@OFFSET,LENGTH,FILE")
        ->needs(command.make_option);
    command.approve_option =
        app.add_option("--approve-order", command.approve_file,
                       "add the approval of --sign's key to this order signed by another "
                       "engineer (checked with --order-key) and exit")
            ->type_name("FILE")
            ->excludes(command.make_option)
            ->excludes(command.order_option)
            ->excludes(line_order_option)
            ->excludes(command.port_option)
            ->excludes(command.slot_option);
    // No needs() here: naming two options would demand both of them, while either one is enough.
    // read_invocation() refuses a --sign that has neither.
    app.add_option("--sign", request.sign_key,
                   "sign the order with this PEM Ed25519 private key (owner-only; with "
                   "--make-order or --approve-order)")
        ->type_name("KEY");
    app.add_option("--order-key", command.order_keys,
                   "run only an order signed with this PEM Ed25519 public key (repeat for "
                   "several; with --order, --line-order or --approve-order)")
        ->type_name("PUB");
    // Stated here because --list is added before these three exist. get_option() throws for an
    // unknown name, so add_board_options() must have run.
    for (auto* option : {command.order_option, command.make_option, command.approve_option})
        app.get_option("--list")->excludes(option);
    put_in_section(app, "Production orders");
}

// --help and --version, said last in the help.
void add_help_options(CommandLine& command) {
    CLI::App& app = command.app;
    // CLI11 gives a new app a help flag of its own, which put_in_section() has by now moved into
    // "Boards". Dropping it and adding it again puts it after the other options, under "Help".
    app.set_help_flag();
    app.set_help_flag("-h,--help", "print this help and exit")->group("Help");
    app.set_version_flag("--version", std::string(kVersionText), "print the version and exit")
        ->group("Help");
    describe_help(app);
}

// --make-order: writes the order for --image with the settings given, and ends.
Invocation make_order_file(CommandLine& command, std::ostream& out, std::ostream& err) {
    // Stops at the first one missing, in this order: with only --number given, the message names
    // --product.
    for (const char* needed : {"--number", "--product", "--count", "--image"}) {
        if (command.app.count(needed) == 0)
            return refuse(err, std::string("--make-order needs ") + needed + " (see --help)");
    }
    // Copied after the parse, because --image, --baud, --erase, --loop and --reboot are bound to
    // the run's settings and not to the request.
    command.request.settings = command.options.settings;
    if (auto problem = make_order(command.request, out))
        return refuse(err, *problem);
    // Success, though no board was programmed: the same status 0 ends each of the modes that do
    // not run.
    return {std::nullopt, kExitProgrammed};
}

// --approve-order: adds an approval to the order file, and ends.
Invocation approve_order_file(CommandLine& command, std::ostream& out, std::ostream& err) {
    // Both tests come before approve_order() is called, so a refusal here leaves the order file
    // untouched.
    if (command.request.sign_key.empty())
        return refuse(err, "--approve-order needs --sign, the approving engineer's key");
    if (command.order_keys.empty())
        return refuse(err,
                      "--approve-order needs --order-key: the order's signature is checked "
                      "before it is approved");
    const ApprovalRequest request{command.approve_file, command.request.sign_key,
                                  command.order_keys};
    if (auto problem = approve_order(request, out))
        return refuse(err, *problem);
    return {std::nullopt, kExitProgrammed};
}

// --line and --station name a broker and a station the line takes.
std::optional<std::string> line_problem(const FlashOptions& options) {
    if (options.line.empty())
        return std::nullopt;
    // Declared outside the try block because the TLS check further down needs it too.
    qn708::line::BrokerAddress broker;
    try {
        broker = qn708::line::parse_broker_url(options.line);
    } catch (const std::invalid_argument& e) {
        return std::string("--line: ") + e.what();
    }
    if (!qn708::line::valid_station_name(options.station))
        return "--station: 1 to 64 of A-Z a-z 0-9 . _ -";
    // Needs the parsed broker, so it comes after the URL check. Only std::invalid_argument becomes
    // a message for the user; other exceptions pass through.
    try {
        qn708::line::check_broker_tls(broker, line_tls(options), kLineTlsOptions);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return std::nullopt;
}

// The ports of --port and --slot, in their order, each once.
std::optional<std::string> pick_ports(CommandLine& command, const DeviceTree& tree) {
    auto picked = resolve_picks(picks_in_order(command.app, command.port_option, command.port_names,
                                               command.slot_option, command.slots),
                                tree);
    // Tested before the moves, so the options keep their old ports and slots when a pick cannot be
    // resolved.
    if (picked.problem)
        return picked.problem;
    command.options.ports = std::move(picked.ports);
    command.options.slots = std::move(picked.slots);
    // Checked on the resolved names, so a port picked once by --port and once by its slot is found
    // as well.
    return repeated_port(command.options.ports);
}

// With --order: the order's settings in place of those given, which may only repeat them.
std::optional<std::string> take_order_given(CommandLine& command) {
    GivenSettings given;
    given.settings = command.options.settings;
    // settings.rate holds a rate even without --baud, so its value cannot show whether the user
    // asked for it.
    given.rate_given = command.app.count("--baud") > 0;
    given.order_keys = command.order_keys;
    // The image is checked against the order here, before any port is touched.
    return take_order(command.order_file, given, command.options);
}

// A run's options complete (ports, and an order's settings) and its input checked, so that
// bad input is refused before any job starts; the problem, if any.
std::optional<std::string> run_problem(CommandLine& command, const DeviceTree& tree) {
    // The order of the steps matters: an order replaces the settings, so it is taken before the
    // tests on mass production and the image. An order with loop set is thus refused together with
    // --timeout even when --loop was not typed.
    FlashOptions& options = command.options;
    if (command.port_names.empty() && command.slots.empty())
        return "--port or --slot is required (see --help)";
    if (auto problem = line_problem(options))
        return problem;
    const bool line_order = !options.line_order.empty();
    if (!command.order_keys.empty() && !*command.order_option && !line_order)
        return "--order-key needs --order or --line-order (see --help)";
    // --station need not be tested, as --line cannot be given without it.
    if (line_order && options.line.empty())
        return "--line-order needs --line and --station (see --help)";
    if (options.settings.image.empty() && !*command.order_option && !line_order)
        return "--image is required (see --help)";
    if (auto problem = pick_ports(command, tree))
        return problem;
    if (*command.order_option) {
        if (auto problem = take_order_given(command))
            return problem;
    }
    // Returns early because the order's image and settings are not known yet; only the ports can
    // be checked now.
    if (line_order) {
        // Taken once the order came from the line (its image may have to be fetched first).
        options.line_order_keys = command.order_keys;
        options.rate_given = command.app.count("--baud") > 0;
        return port_problem(options.ports);
    }
    // In mass production a port waits for its next board as long as the operator takes.
    if (options.answer_timeout && options.settings.mass_production)
        return std::string("--timeout is not for mass production (") +
               (*command.order_option ? "the order's --loop" : "--loop") + ") (see --help)";
    // With --order this is the path that taking the order put into the settings, not one from
    // --image.
    if (auto problem = image_problem(options.settings.image))
        return problem;
    return port_problem(options.ports);
}

}  // namespace

Invocation read_invocation(const std::vector<std::string>& arguments, std::ostream& out,
                           std::ostream& err, const DeviceTree& tree) {
    CommandLine command;
    add_board_options(command);
    add_programming_options(command);
    add_output_options(command);
    add_order_options(command);
    add_help_options(command);

    // A result means the parse ended the program: `answered` holds the status when the text was
    // already printed, otherwise `mistake` is the problem to report. No result means the options
    // are filled in.
    if (const auto end = cli::parse_arguments(command.app, arguments, out, err))
        return end->answered ? Invocation{std::nullopt, *end->answered} : refuse(err, end->mistake);
    // Comes before the run's checks, so listing needs neither a port nor an image.
    if (command.list) {
        print_port_list(serial_port_inventory(tree), command.options.json, out);
        return {std::nullopt, kExitProgrammed};
    }
    if (*command.make_option)
        return make_order_file(command, out, err);
    if (*command.approve_option)
        return approve_order_file(command, out, err);
    // Both modes that sign have returned above, so a key still set here has nothing to sign.
    if (!command.request.sign_key.empty())
        return refuse(err, "--sign needs --make-order or --approve-order (see --help)");
    if (auto problem = run_problem(command, tree))
        return refuse(err, *problem);
    // Only the options leave; the app, its callbacks and the option pointers end with `command`.
    return {std::move(command.options), kExitProgrammed};
}

}  // namespace qn708::flash
