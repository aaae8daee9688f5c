// The leak suppressions that the sanitizer runs of the station use: a leak inside the system's
// D-Bus library is set aside, and a leak of ours is still reported with the file in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"

namespace {

#if defined(BRENKOR_ADDRESS_SANITIZER)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

constexpr int kLeakExit = 23;

using harness::PrintTo;

struct LeakCase {
    const char* name;
    const char* leak;
    bool suppressed;         // run with the tree's suppression file
    const char* reportSays;  // nullptr: no report at all
};

class LeakSuppressions : public ::testing::TestWithParam<LeakCase> {};

TEST_P(LeakSuppressions, ReportsExactlyTheLeaksNotSetAside) {
    if (!kLeakChecked) {
        GTEST_SKIP() << "leaks are checked in the sanitizer build only";
    }
    const LeakCase& row = GetParam();
    std::string lsan = "LSAN_OPTIONS=exitcode=" + std::to_string(kLeakExit);
    if (row.suppressed) {
        lsan += std::string(":print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS;
    }

    harness::ProgramRun run = harness::RunProgram(
        LEAK_PROBE_BIN, {row.leak}, {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0", lsan});

    if (row.reportSays != nullptr) {
        EXPECT_EQ(run.status, kLeakExit) << run.err;
        EXPECT_NE(run.err.find(row.reportSays), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// The D-Bus row without the file shows that the probe's message really is a leak.
INSTANTIATE_TEST_SUITE_P(Leaks, LeakSuppressions,
                         ::testing::Values(LeakCase{"OursWithTheFile", "ours", true,
                                                    "4242 byte(s) leaked in 1 allocation(s)"},
                                           LeakCase{"DbusWithTheFile", "dbus", true, nullptr},
                                           LeakCase{"DbusWithoutTheFile", "dbus", false,
                                                    "detected memory leaks"}),
                         harness::RowName<LeakCase>);

}  // namespace
