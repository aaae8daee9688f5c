// Every program says what is wrong with its command line in the same two lines, with its own exit
// status, and its --help prints its usage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace {

using harness::PrintTo;
using harness::ProgramRun;

// The name has to match what the program calls itself, because the tests build the expected
// message prefix and usage line from it; the bin is the path that is run.
struct Program {
    const char* name;
    const char* bin;
};

const Program kStation{"brenkor_test", STATION_BIN};
const Program kLine{"brenkor_line", LINE_BIN};
const Program kCardsim{"cardsim", CARDSIM_BIN};
const Program kAt{"brenkor_at", BRENKOR_AT_BIN};
const Program kPlan{"brenkor_plan", BRENKOR_PLAN_BIN};
const Program kSockets{"brenkor_sockets", BRENKOR_SOCKETS_BIN};
const Program kResults{"brenkor_results", BRENKOR_RESULTS_BIN};

// Hides the stream and environment details from the tests, which pass only a program and its
// arguments. The runtime folder lives until this function returns, so it outlasts the run, and
// each run gets a fresh one.
ProgramRun RunProgram(const Program& program, const std::vector<std::string>& args) {
    // The Qt programs run without a display; a runtime folder of their own keeps Qt quiet.
    harness::TempDir runtime("runtime");
    ::chmod(runtime.Path().c_str(), 0700);
    // The suppressions file keeps known leaks from failing a run under the leak sanitizer, and
    // print_suppressions=0 stops it listing the matched ones on stderr, which the tests compare in
    // full.
    return harness::RunProgram(
        program.bin, args,
        {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.Path().string(),
         std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS + ":print_suppressions=0"});
}

// One faulty command line and the answer it must get. Each row should hold a single fault, since
// only one message is expected.
struct BadRow {
    std::string name;
    Program program;
    std::vector<std::string> args;
    int status;
    std::string message;  // the first line, after "<program>: "
};

class BadCommandLine : public ::testing::TestWithParam<BadRow> {};

// For kStation with "--socket 9" the whole of stderr must be "brenkor_test: --socket: not a number
// from 1 to 8: 9" and then "Try 'brenkor_test --help' for more.", each ending in a newline.
TEST_P(BadCommandLine, SaysWhatAndWhereHelpIs) {
    const BadRow& row = GetParam();
    ProgramRun run = RunProgram(row.program, row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    std::string program = row.program.name;
    // Compared for equality, not searched, so one extra warning from a library fails the row too.
    EXPECT_EQ(run.err, program + ": " + row.message + "\nTry '" + program + " --help' for more.\n");
    // A refused command line leaves stdout empty, so a script reading it can't take the complaint
    // for a result.
    EXPECT_EQ(run.out, "");
}

// In LineBadList the range 1-3 already holds 2, so the 2 after the comma is the repeat.
// CardsimFlagGivenAValue passes --dir as well, which leaves the value on --relay as its only
// fault.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLine,
    ::testing::Values(
        BadRow{"StationNumberOutOfRange",
               kStation,
               {"--socket", "9"},
               2,
               "--socket: not a number from 1 to 8: 9"},
        BadRow{"StationStray", kStation, {"test.ini"}, 2, "test.ini: unexpected argument"},
        BadRow{"LineMissingValue", kLine, {"--sockets"}, 2, "--sockets: needs a value"},
        BadRow{"LineBadList", kLine, {"--sockets=1-3,2"}, 2, "--sockets: names socket 2 twice"},
        BadRow{"CardsimFlagGivenAValue",
               kCardsim,
               {"--dir", "d", "--relay=yes"},
               2,
               "--relay: takes no value"},
        BadRow{"CardsimWithoutDir", kCardsim, {"--relay"}, 2, "--dir: must be given"},
        BadRow{"AtNotANumber",
               kAt,
               {"--timeout", "soon", "AT"},
               2,
               "--timeout: not a number from 0 to 600000: soon"},
        BadRow{"AtUnknownOption", kAt, {"--verbose", "AT"}, 2, "--verbose: unknown option"},
        BadRow{"AtNoCommand", kAt, {"--port", "3"}, 2, "no command given"},
        BadRow{"PlanUnknownOption", kPlan, {"--yaml", "test.ini"}, 2, "--yaml: unknown option"},
        BadRow{"PlanTwoPlans", kPlan, {"a.ini", "b.ini"}, 2, "b.ini: one plan only"},
        BadRow{"PlanNone", kPlan, {"--json"}, 2, "no plan given"},
        BadRow{"SocketsUnknownOption", kSockets, {"--colour"}, 2, "--colour: unknown option"},
        BadRow{"SocketsMissingValue", kSockets, {"show", "--map"}, 2, "--map: needs a value"},
        BadRow{"ResultsMissingValue", kResults, {"list", "--since"}, 2, "--since: needs a value"},
        BadRow{"ResultsUnknownCommand",
               kResults,
               {"frobnicate"},
               2,
               "frobnicate: unknown command (list, show, export, stats, measure, import, "
               "report, server-init, server-check, forward-status, forward-retry or prune)"}),
    harness::RowName<BadRow>);

struct HelpRow {
    std::string name;
    Program program;
    int status;
    bool onStderr;  // brenkor_at and brenkor_plan have always printed it there, exiting with 2
};

class Help : public ::testing::TestWithParam<HelpRow> {};

// Both spellings must give the same status and stream, and the spelling is added to each failure
// because the loop shares one test name.
TEST_P(Help, PrintsTheUsage) {
    const HelpRow& row = GetParam();
    for (const char* spelling : {"--help", "-h"}) {
        ProgramRun run = RunProgram(row.program, {spelling});
        EXPECT_EQ(run.status, row.status) << spelling << "\n" << run.err;
        const std::string& usage = row.onStderr ? run.err : run.out;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The space after the name keeps a longer program name from passing.
        EXPECT_EQ(usage.rfind("usage: " + std::string(row.program.name) + " ", 0), 0u)
            << spelling << "\n"
            << usage;
        // The stream that doesn't carry the usage must stay empty.
        EXPECT_EQ(row.onStderr ? run.out : run.err, "") << spelling;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Help,
    ::testing::Values(HelpRow{"Station", kStation, 0, false}, HelpRow{"Line", kLine, 0, false},
                      HelpRow{"Cardsim", kCardsim, 0, false}, HelpRow{"At", kAt, 2, true},
                      HelpRow{"Plan", kPlan, 2, true}, HelpRow{"Sockets", kSockets, 0, false},
                      HelpRow{"Results", kResults, 0, false}),
    harness::RowName<HelpRow>);

}  // namespace
