// qn708-bootsim's command line: fault options land in the right boards' configuration, and
// bad values are refused with a message saying what is wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "bootsim/cli_options.hpp"
#include "child_process.hpp"

namespace qn708::bootsim {
namespace {

using namespace std::chrono_literals;

TEST(BootsimCommandLine, FaultsApplyToEveryBoardOrToTheBoardNamed) {
    // A --board option directs the fault options after it to that board until the next --board.
    // Here --nak-blocks and --sync-p come before the first one and reach all three boards; the
    // cancel and the long erase belong to board 2, the rest to board 3.
    const CliOptions options = parse_cli({"-n",
                                          "3",
                                          "--coarse-pacing",
                                          "--nak-blocks",
                                          "2,7",
                                          "--sync-p",
                                          "1",
                                          "--board",
                                          "2",
                                          "--cancel-at-block",
                                          "5",
                                          "--erase-ms",
                                          "40000",
                                          "--board",
                                          "3",
                                          "--remove-at-block",
                                          "4",
                                          "--unplug-at-block",
                                          "9",
                                          "--silent-at-block",
                                          "3",
                                          "--sync-noise",
                                          "2"});
    const BoardConfig one = options.board_config(1);
    EXPECT_EQ(one.nak_blocks, (std::set<unsigned>{2, 7}));
    EXPECT_EQ(one.sync_p, 1u);
    EXPECT_FALSE(one.cancel_at_block);
    // Still the default: the 40000 given after --board 2 must not reach board 1.
    EXPECT_EQ(one.erase_duration, 200ms);
    EXPECT_TRUE(one.pacing);
    // --coarse-pacing gives up the precision of the pacing, not the pacing itself.
    EXPECT_FALSE(one.precise_pacing);

    const BoardConfig two = options.board_config(2);
    EXPECT_EQ(two.nak_blocks, (std::set<unsigned>{2, 7}));  // given for every board before
    EXPECT_EQ(two.cancel_at_block, 5u);
    EXPECT_EQ(two.erase_duration, 40000ms);
    EXPECT_FALSE(two.remove_at_block);

    const BoardConfig three = options.board_config(3);
    EXPECT_EQ(three.remove_at_block, 4u);
    EXPECT_EQ(three.unplug_at_block, 9u);
    EXPECT_EQ(three.silent_at_block, 3u);
    EXPECT_EQ(three.sync_noise, 2u);
    // Board 2's cancel must end where --board 3 begins; a board's own options do not carry over to
    // the next.
    EXPECT_FALSE(three.cancel_at_block);
    EXPECT_FALSE(options.mix);
}

TEST(BootsimCommandLine, FaultMix) {
    const CliOptions plain = parse_cli({"--fault-every", "4"});
    ASSERT_TRUE(plain.mix);
    EXPECT_EQ(plain.mix->every, 4u);
    EXPECT_EQ(plain.mix->kinds, MixOptions::default_kinds());
    // Unplug is left out of the default kinds, so a mix contains it only when it is named, as in
    // the next command line.
    EXPECT_EQ(std::ranges::count(plain.mix->kinds, FaultKind::Unplug), 0);

    // The seed, kinds and erase time stand before --fault-every on purpose: they depend on it
    // being given, but not on its position.
    const CliOptions chosen = parse_cli({"--seed", "9", "--fault-mix", "cancel,unplug",
                                         "--slow-erase-ms", "5", "--fault-every", "2"});
    ASSERT_TRUE(chosen.mix);
    EXPECT_EQ(chosen.mix->kinds, (std::vector<FaultKind>{FaultKind::Cancel, FaultKind::Unplug}));
    EXPECT_EQ(chosen.mix->seed, 9u);
    EXPECT_EQ(chosen.mix->slow_erase, 5ms);
}

TEST(BootsimCommandLine, BadValuesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each message is a fragment looked for in the exception's text, so a case can stop before a
    // part it leaves open, such as the list of known faults. In "2,,3" the empty item between the
    // commas must be refused, not skipped.
    const std::vector<Case> cases = {
        {{"--cancel-at-block", "0"}, "--cancel-at-block needs a block number counted from 1"},
        {{"--remove-at-block", "two"}, "--remove-at-block needs a whole number, not 'two'"},
        {{"--nak-blocks", "2,,3"}, "--nak-blocks needs a whole number, not ''"},
        {{"--sync-noise", "-1"}, "--sync-noise needs a whole number, not '-1'"},
        {{"--erase-ms", "99999999999"}, "--erase-ms needs a whole number"},
        {{"--unplug-at-block"}, "--unplug-at-block needs a value"},
        {{"-n", "2", "--board", "3"}, "--board 3: -n gives only 2 boards"},
        {{"--board", "0"}, "--board counts boards from 1"},
        {{"--fault-every", "0"}, "--fault-every needs at least 1"},
        {{"--fault-mix", "nak"}, "--fault-mix needs --fault-every"},
        {{"--fault-every", "2", "--fault-mix", "nak,fire"}, "unknown fault 'fire' (one of nak,"},
        {{"--board", "1", "--fault-every", "2"}, "--fault-every applies to every board"},
        {{"--seed", "x", "--fault-every", "2"}, "--seed needs a whole number, not 'x'"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // ADD_FAILURE records the accepted value without leaving the loop, so the remaining cases
        // still run. An exception of another type is not caught here and fails the test.
        try {
            parse_cli(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Runs the program with `arguments`; returns its exit status and everything it wrote.
std::pair<int, std::string> run_bootsim(std::vector<std::string> arguments) {
    // The program's path has to come first, ahead of the options, as the command to run.
    arguments.insert(arguments.begin(), QN708_BOOTSIM_PATH);
    qn708::testing::ChildProcess program(arguments);
    const auto result = program.finish(10s);
    // A run that did not exit by itself gives -1, which cannot be taken for the 0 or 2 the tests
    // expect. Both streams are joined, so callers need not know which one carries a message.
    return {result.exited ? result.status : -1, result.out + result.err};
}

TEST(BootsimCommandLine, ProgramExitsWith2OnBadValuesAndDocumentsEveryKnob) {
    const auto [bad, message] = run_bootsim({"--silent-at-block", "0"});
    EXPECT_EQ(bad, 2);
    EXPECT_NE(message.find("--silent-at-block needs a block number"), std::string::npos);

    const auto [help, text] = run_bootsim({"--help"});
    EXPECT_EQ(help, 0);
    // This list is kept by hand: a new option is checked against the help text only once it is
    // added here.
    for (const char* option :
         {"--nak-blocks", "--cancel-at-block", "--silent-at-block", "--remove-at-block",
          "--unplug-at-block", "--sync-noise", "--sync-p", "--erase-ms", "--board", "--fault-every",
          "--fault-mix", "--seed", "--slow-erase-ms"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

TEST(FaultMix, EveryNthBoardStaggeredAcrossAdaptersAndReplayedBySeed) {
    MixOptions options;
    options.every = 3;
    options.seed = 5;
    options.kinds = {FaultKind::Cancel, FaultKind::SyncP, FaultKind::SlowErase};
    options.slow_erase = 777ms;
    for (const unsigned adapter : {1u, 2u}) {
        SCOPED_TRACE("adapter " + std::to_string(adapter));
        // Two mixes built alike must deal the same faults. Both are asked once per board,
        // including boards that get no fault, so that they stay in step.
        FaultMix mix(options, adapter), again(options, adapter);
        for (unsigned board = 1; board <= 30; ++board) {
            const auto fault = mix.next_board(20);
            EXPECT_EQ(again.next_board(20), fault);
            // Adapter 1 gets its faults at boards 3, 6, 9 and so on, adapter 2 at 2, 5, 8:
            // neighbouring adapters do not fail on the same turn.
            EXPECT_EQ(fault.has_value(), (board + adapter - 1) % 3 == 0) << "board " << board;
            if (!fault)
                continue;
            EXPECT_NE(std::ranges::find(options.kinds, fault->kind), options.kinds.end());
            // The amount of a slow erase is the configured time in milliseconds, not a drawn
            // number.
            if (fault->kind == FaultKind::SlowErase) {
                EXPECT_EQ(fault->amount, 777u);
            } else {
                // For a cancel the amount is a block number, limited by the 20 passed to
                // next_board; for SyncP it is at most 3. Both start at 1, since 0 would name no
                // block.
                const unsigned most = fault->kind == FaultKind::Cancel ? 20 : 3;
                EXPECT_TRUE(fault->amount >= 1 && fault->amount <= most) << fault->amount;
            }
        }
    }
}

}  // namespace
}  // namespace qn708::bootsim
