#include "flash/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>

#include "device/protocol/line_rate.hpp"
#include "flash/input_checks.hpp"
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
        if (!list.empty())
            list += ", ";
        list += rate.text();
    }
    return list;
}

const CLI::Validator& supported_rate() {
    static const CLI::Validator validator(
        [](std::string& rate) -> std::string {
            if (LineRate::parse(rate))
                return {};
            return "unsupported rate " + rate + " (use one of " + rate_list() + ")";
        },
        "");
    return validator;
}

std::optional<std::string> repeated_port(const std::vector<std::string>& ports) {
    std::set<std::string> seen;
    for (const auto& port : ports) {
        if (!seen.insert(port).second)
            return "port " + port + " is given more than once";
    }
    return std::nullopt;
}

Invocation refuse(std::ostream& err, const std::string& problem) {
    err << kProgramName << ": " << problem << "\n";
    return {std::nullopt, kExitBadUsage};
}

// --port and --slot values in the order they were given, so that a mix of both keeps it.
std::vector<PortPick> picks_in_order(const CLI::App& app, const CLI::Option* port_option,
                                     const std::vector<std::string>& ports,
                                     const CLI::Option* slot_option,
                                     const std::vector<std::string>& slots) {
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

}  // namespace

Invocation read_invocation(const std::vector<std::string>& arguments, std::ostream& out,
                           std::ostream& err, const DeviceTree& tree) {
    FlashOptions options;
    std::vector<std::string> port_names;
    std::vector<std::string> slots;
    bool list = false;
    CLI::App app("Programs firmware into QN708 boards over USB serial ports.", kProgramName);
    app.set_version_flag("--version", std::string(kVersionText));
    auto* port_option =
        app.add_option("--port", port_names, "serial port of a board (repeat for several)")
            ->type_name("PORT");
    auto* slot_option =
        app.add_option("--slot", slots,
                       "the port whose adapter sits in this USB slot, as --list shows it "
                       "(repeat for several; mixes with --port)")
            ->type_name("PATH");
    auto* image_option =
        app.add_option("--image", options.image, "firmware image to program")->type_name("FILE");
    app.add_flag("--list", list,
                 "list every serial port with its slot, USB id, serial number and driver")
        ->excludes(port_option)
        ->excludes(slot_option)
        ->excludes(image_option);
    // Parsed once, here: the checked text becomes the rate.
    app.add_option_function<std::string>(
           "--baud", [&options](const std::string& text) { options.baud = *LineRate::parse(text); },
           "transfer rate (" + rate_list() + ")")
        ->check(supported_rate())
        ->type_name("RATE")
        ->default_str(options.baud.text());
    app.add_flag("--erase", options.erase, "erase the flash before programming");
    auto* loop =
        app.add_flag("--loop", options.loop, "mass production: board after board until Ctrl-C");
    // A board in mass production is watched until it is removed, never rebooted.
    app.add_flag("--reboot", options.reboot, "reboot the board after programming")->excludes(loop);
    app.add_flag("--json", options.json, "one JSON object per line for each event");
    app.add_flag("--verbose", options.verbose, "show the programming job's diagnostics on stderr");
    auto* line_option = app.add_option("--line", options.line,
                                       "publish the boards and their records to the line's "
                                       "broker, mqtt://[user@]host[:port]; the password is taken "
                                       "from QN708_LINE_PASSWORD")
                            ->type_name("URL");
    auto* station_option =
        app.add_option("--station", options.station, "this station's name on the line")
            ->type_name("NAME");
    line_option->needs(station_option);
    station_option->needs(line_option);

    // Production orders: the image pinned by its SHA-256, the settings and the count.
    std::string order_file;
    OrderRequest request;
    auto* order_option = app.add_option("--order", order_file,
                                        "run this production order (its image, settings and count)")
                             ->type_name("FILE");
    auto* make_option = app.add_option("--make-order", request.file,
                                       "write a production order for --image and exit")
                            ->type_name("FILE")
                            ->excludes(order_option)
                            ->excludes(port_option)
                            ->excludes(slot_option);
    app.add_option("--number", request.number, "the order's number (with --make-order)")
        ->type_name("TEXT")
        ->needs(make_option);
    app.add_option("--product", request.product, "what the order makes (with --make-order)")
        ->type_name("TEXT")
        ->needs(make_option);
    app.add_option("--count", request.count, "boards to program (with --make-order)")
        ->type_name("N")
        ->check(CLI::Range(1u, 100000000u))
        ->needs(make_option);
    app.add_option("--note", request.note, "a note kept in the order (with --make-order)")
        ->type_name("TEXT")
        ->needs(make_option);
    for (auto* option : {order_option, make_option})
        app.get_option("--list")->excludes(option);

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        return {std::nullopt, app.exit(done, out, err)};
    } catch (const CLI::ParseError& e) {
        return refuse(err, std::string(e.what()) + " (see --help)");
    }
    if (list) {
        print_port_list(serial_port_inventory(tree), options.json, out);
        return {std::nullopt, kExitProgrammed};
    }
    if (*make_option) {
        for (const char* needed : {"--number", "--product", "--count", "--image"}) {
            if (app.count(needed) == 0)
                return refuse(err, std::string("--make-order needs ") + needed + " (see --help)");
        }
        request.image = options.image;
        request.rate = options.baud;
        request.erase = options.erase;
        request.reboot = options.reboot;
        request.loop = options.loop;
        if (auto problem = make_order(request, out))
            return refuse(err, *problem);
        return {std::nullopt, kExitProgrammed};
    }
    if (port_names.empty() && slots.empty())
        return refuse(err, "--port or --slot is required (see --help)");
    if (!options.line.empty()) {
        try {
            qn708::line::parse_broker_url(options.line);
        } catch (const std::invalid_argument& e) {
            return refuse(err, std::string("--line: ") + e.what());
        }
        if (!qn708::line::valid_station_name(options.station))
            return refuse(err, "--station: 1 to 64 of A-Z a-z 0-9 . _ -");
    }
    if (options.image.empty() && !*order_option)
        return refuse(err, "--image is required (see --help)");
    auto picked =
        resolve_picks(picks_in_order(app, port_option, port_names, slot_option, slots), tree);
    if (picked.problem)
        return refuse(err, *picked.problem);
    options.ports = std::move(picked.ports);
    options.slots = std::move(picked.slots);
    if (auto problem = repeated_port(options.ports))
        return refuse(err, *problem);
    if (*order_option) {
        GivenSettings given;
        if (!options.image.empty())
            given.image = options.image;
        if (app.count("--baud") > 0)
            given.baud = options.baud;
        given.erase = options.erase;
        given.reboot = options.reboot;
        given.loop = options.loop;
        // The image is checked against the order here, before any port is touched.
        if (auto problem = take_order(order_file, given, options))
            return refuse(err, *problem);
    }
    if (auto problem = image_problem(options.image))
        return refuse(err, *problem);
    if (auto problem = port_problem(options.ports))
        return refuse(err, *problem);
    return {std::move(options), kExitProgrammed};
}

}  // namespace qn708::flash
