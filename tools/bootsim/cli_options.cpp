/*
 * Turns the command line into the settings for the emulated boards and their watchers, and holds
 * the help text. parse_cli walks the arguments once from left to right, and order counts: fault
 * options write into the config shared by all boards until a --board switches them to a copy for
 * one board. Rules that involve two options are checked after the walk, so those two may come in
 * either order. board_config then picks the config for one board number and adds the pacing
 * choice. Bad input throws std::invalid_argument with a text meant for the user, and no partly
 * filled options are returned.
 */
#include "bootsim/cli_options.hpp"

#include <charconv>
#include <stdexcept>

namespace qn708::bootsim {

namespace {

// Accepts plain decimal digits only: for the unsigned types used here std::from_chars takes no
// sign and no leading space, and a value too large for Number is an error rather than wrapping.
template <typename Number>
Number to_number(const std::string& option, const std::string& text) {
    Number value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be used up: "12ms" parses as 12 but stops at the "m", so it is refused.
    if (error != std::errc{} || stop != end || text.empty()) {
        throw std::invalid_argument(option + " needs a whole number, not '" + text + "'");
    }
    return value;
}

// The boot loader numbers a transfer's blocks from blocks_accepted + 1, so a fault at block 0
// would never act.
unsigned to_block(const std::string& option, const std::string& text) {
    const auto block = to_number<unsigned>(option, text);
    if (block == 0) {
        throw std::invalid_argument(option +
                                    " needs a block number counted from 1 within a transfer");
    }
    return block;
}

// Keeps empty pieces: "2,,7" gives "2", "" and "7", and an empty text gives one empty piece. The
// result is therefore never empty, and a stray comma in a block list fails in to_number.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        // Without a further comma the length is far too large, and substr cuts it to the end of
        // the text.
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos)
            return parts;
        from = comma + 1;
    }
}

// Keeps the order and any repeats of the names as given.
std::vector<FaultKind> to_kinds(const std::string& option, const std::string& text) {
    std::vector<FaultKind> kinds;
    for (const auto& name : split(text)) {
        const auto kind = fault_kind(name);
        if (!kind) {
            std::string known;
            for (const FaultKind k : kAllFaultKinds)
                known += (known.empty() ? "" : ", ") + std::string(fault_name(k));
            throw std::invalid_argument(option + ": unknown fault '" + name + "' (one of " + known +
                                        ")");
        }
        kinds.push_back(*kind);
    }
    return kinds;
}

}  // namespace

BoardConfig CliOptions::board_config(unsigned number) const {
    const auto found = single.find(number);
    BoardConfig config = found == single.end() ? all : found->second;
    // Pacing is filled in here, not while parsing, because a board's own config may have been
    // copied before --pacing was read.
    config.pacing = pacing;
    config.precise_pacing = !coarse_pacing;
    return config;
}

CliOptions parse_cli(const std::vector<std::string>& arguments) {
    CliOptions options;
    // The board the fault options apply to: every board until the first --board K.
    BoardConfig* faults = &options.all;
    MixOptions mix;
    bool mixed = false;
    std::vector<std::string> mix_only;  // mix options given, which need --fault-every

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Takes the next argument whatever it looks like and moves the loop past it. In "--board
        // --pacing" the value is "--pacing", which to_number then refuses.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(option + " needs a value");
            return arguments[++i];
        };
        // Once --board was given, `faults` never points back to options.all, so this refuses the
        // option for the rest of the line.
        const auto for_every_board = [&] {
            if (faults != &options.all) {
                throw std::invalid_argument(option +
                                            " applies to every board: give it before --board");
            }
        };
        // Parsing goes on after this, so a mistake later in the line still throws.
        if (option == "-h" || option == "--help") {
            options.help = true;
        } else if (option == "-n" || option == "--boards") {
            options.boards = to_number<unsigned>(option, value());
            if (options.boards == 0)
                throw std::invalid_argument(option + " needs at least 1 board");
        } else if (option == "--pacing") {
            options.pacing = true;
        } else if (option == "--coarse-pacing") {
            // Implies --pacing, and a --pacing given as well does not undo the coarse timing.
            options.pacing = true;
            options.coarse_pacing = true;
        } else if (option == "--cycle-ms") {
            // 0 still turns cycling on, since watch_board tests whether a value is present, not
            // its size.
            options.cycle = Millis(to_number<unsigned>(option, value()));
        } else if (option == "--board") {
            const auto number = to_number<unsigned>(option, value());
            if (number == 0)
                throw std::invalid_argument("--board counts boards from 1");
            // Only the first mention of a board copies the shared faults; naming it again goes on
            // with the same config. After "--sync-p 1 --board 3 --erase-ms 500 --board 3
            // --sync-noise 2" board 3 has all three.
            faults = &options.single.try_emplace(number, options.all).first->second;
        } else if (option == "--erase-ms") {
            faults->erase_duration = Millis(to_number<unsigned>(option, value()));
        } else if (option == "--nak-blocks") {
            const std::string list = value();
            // A list replaces the one before it, also one copied from the shared config: with
            // "--nak-blocks 2,7 --board 3 --nak-blocks 5" board 3 refuses block 5 alone.
            faults->nak_blocks.clear();
            for (const auto& block : split(list))
                faults->nak_blocks.insert(to_block(option, block));
        } else if (option == "--cancel-at-block") {
            faults->cancel_at_block = to_block(option, value());
        } else if (option == "--silent-at-block") {
            faults->silent_at_block = to_block(option, value());
        } else if (option == "--remove-at-block") {
            faults->remove_at_block = to_block(option, value());
        } else if (option == "--unplug-at-block") {
            faults->unplug_at_block = to_block(option, value());
        } else if (option == "--sync-noise") {
            // 0 is allowed and switches off, for one board, noise set for all.
            faults->sync_noise = to_number<unsigned>(option, value());
        } else if (option == "--sync-p") {
            faults->sync_p = to_number<unsigned>(option, value());
        } else if (option == "--fault-every") {
            for_every_board();
            mix.every = to_number<unsigned>(option, value());
            if (mix.every == 0)
                throw std::invalid_argument("--fault-every needs at least 1 (every board)");
            mixed = true;
        } else if (option == "--fault-mix") {
            for_every_board();
            mix.kinds = to_kinds(option, value());
            mix_only.push_back(option);
        } else if (option == "--seed") {
            for_every_board();
            mix.seed = to_number<std::uint64_t>(option, value());
            mix_only.push_back(option);
        } else if (option == "--slow-erase-ms") {
            for_every_board();
            mix.slow_erase = Millis(to_number<unsigned>(option, value()));
            mix_only.push_back(option);
        } else {
            // Names must match exactly, so "--boards=2" ends up here too.
            throw std::invalid_argument("unknown option " + option);
        }
    }

    // Checked only now so that "--seed 5 --fault-every 3" works. The message names the first such
    // option given.
    if (!mixed && !mix_only.empty())
        throw std::invalid_argument(mix_only.front() + " needs --fault-every");
    if (mixed) {
        // Empty only when --fault-mix was not given, as to_kinds returns at least one kind or
        // throws.
        if (mix.kinds.empty())
            mix.kinds = MixOptions::default_kinds();
        options.mix = mix;
    }
    // Waits for the final board count, since -n may follow --board: "--board 3 -n 4" passes, "-n 2
    // --board 3" does not.
    for (const auto& [number, config] : options.single) {
        if (number > options.boards) {
            const unsigned n = options.boards;
            throw std::invalid_argument("--board " + std::to_string(number) + ": -n gives only " +
                                        std::to_string(n) + (n == 1 ? " board" : " boards"));
        }
    }
    return options;
}

// The defaults and fault names are written out by hand, so a change to them elsewhere, such as
// kReplaceAfter for the 1000 ms, must be repeated here.
std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [-n N] [--pacing | --coarse-pacing] [--cycle-ms MS] [FAULT...]\n"
           "       [--board K FAULT... ...] [--fault-every N [--fault-mix KINDS] [--seed S]\n"
           "       [--slow-erase-ms MS]]\n"
           "Emulates QN708 boards in their boot loader, each behind a pseudo-terminal that the\n"
           "production tool opens like a USB serial port. Runs until Ctrl+C.\n"
           "\n"
           "  -n, --boards N   number of boards (default 1)\n"
           "  --pacing         take as long as a real serial line at the current rate\n"
           "  --coarse-pacing  the same, timed by sleeps alone: less exact, no CPU while waiting\n"
           "  --cycle-ms MS    remove a board MS ms after its transfer (finished or\n"
           "                   cancelled) and insert a new one MS ms later, to watch mass\n"
           "                   production\n"
           "  -h, --help       show this help\n"
           "\n"
           "Faults, on every transfer of every board; after --board K, of board K alone.\n"
           "Blocks are counted from 1 within each transfer.\n"
           "  --board K              the faults that follow apply to board K only (until the\n"
           "                         next --board); give faults for every board before it\n"
           "  --erase-ms MS          how long a flash erase takes (default 200; the tool gives\n"
           "                         up after 30000)\n"
           "  --nak-blocks LIST      answer these blocks (e.g. 2,7) with NAK the first time\n"
           "  --cancel-at-block K    answer block K with CAN CAN: the board gives up\n"
           "  --silent-at-block K    leave block K unanswered the first time it comes\n"
           "  --remove-at-block K    take the board off when block K arrives; a new board is\n"
           "                         inserted after --cycle-ms (1000 ms without it)\n"
           "  --unplug-at-block K    pull the adapter out when block K arrives: the port\n"
           "                         closes for good\n"
           "  --sync-noise N         each time the board waits for a sync, break its run of\n"
           "                         \"C\" N times with a noise byte before the fourth \"C\"\n"
           "  --sync-p N             the same with \"P\"\n"
           "\n"
           "Mixed faults, for long runs (for every board, before any --board):\n"
           "  --fault-every N        one board in N on each adapter shows one fault, one time\n"
           "                         (adapters staggered); each fault is reported as it acts\n"
           "  --fault-mix KINDS      faults drawn from, comma-separated: nak, cancel, silent,\n"
           "                         remove, unplug, noise, p, slow-erase (default: all but\n"
           "                         unplug, which takes a port away for good)\n"
           "  --seed S               seed of the draw (default 1): the same seed gives each\n"
           "                         adapter the same faults\n"
           "  --slow-erase-ms MS     erase time of a slow-erase fault (default 31000)\n";
}

}  // namespace qn708::bootsim
