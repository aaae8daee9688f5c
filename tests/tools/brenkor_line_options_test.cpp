// brenkor_line's command line and its restart back-off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tools/line/line_options.h"
#include "tools/line/restart_backoff.h"

namespace line {
namespace {

using harness::PrintTo;

using namespace std::chrono_literals;

// An empty error means the arguments must be accepted. When it is set, the sockets, map and help
// of the row are not looked at.
struct OptionsRow {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> sockets;
    std::string map;
    std::string error;  // the start of the message when refused
    bool help = false;
};

class LineOptionsTest : public testing::TestWithParam<OptionsRow> {};

// A refusal shows as an empty optional with the reason in error; an accepted line is compared
// field by field.
TEST_P(LineOptionsTest, ParsesOrRefuses) {
    const OptionsRow& row = GetParam();
    std::string error;
    std::optional<LineOptions> options = ParseLineOptions(row.args, &error);
    if (!row.error.empty()) {
        EXPECT_FALSE(options.has_value());
        // Only the start has to match, so a row may stop before the part that quotes the value, as
        // Nine and Zero do, while Backwards spells it out up to "4-1".
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        return;
    }
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->sockets, row.sockets);
    EXPECT_EQ(options->mapPath, row.map);
    EXPECT_EQ(options->help, row.help);
}

// The map path expected whenever --map isn't given.
const std::string kMap = "/etc/brenkor_test/sockets.conf";

// Lists come back expanded and in ascending order: "1-2,5,7-8" gives 1, 2, 5, 7, 8 and "3,1" gives
// 1, 3. Leaving --sockets out gives an empty list, but "--sockets=" is refused. In MapMissing the
// next option is not swallowed as the path.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineOptionsTest,
    testing::Values(
        OptionsRow{"None", {}, {}, kMap, ""},
        OptionsRow{"Range", {"--sockets", "1-4"}, {1, 2, 3, 4}, kMap, ""},
        OptionsRow{"List", {"--sockets=3,1"}, {1, 3}, kMap, ""},
        OptionsRow{"Mixed", {"--sockets", "1-2,5,7-8"}, {1, 2, 5, 7, 8}, kMap, ""},
        OptionsRow{"Map", {"--map", "/tmp/s.conf"}, {}, "/tmp/s.conf", ""},
        OptionsRow{"Help", {"--help"}, {}, kMap, "", true},
        OptionsRow{"Twice", {"--sockets", "1-3,2"}, {}, "", "--sockets: names socket 2 twice"},
        OptionsRow{
            "Nine", {"--sockets", "8-9"}, {}, "", "--sockets: not socket numbers from 1 to 8"},
        OptionsRow{"Zero", {"--sockets", "0"}, {}, "", "--sockets: not socket numbers from 1 to 8"},
        OptionsRow{"Backwards",
                   {"--sockets", "4-1"},
                   {},
                   "",
                   "--sockets: not socket numbers from 1 to 8 as a list such as 1-4 or 1,3: 4-1"},
        OptionsRow{"Empty", {"--sockets="}, {}, "", "--sockets: needs at least one socket"},
        OptionsRow{
            "TrailingComma", {"--sockets", "1,"}, {}, "", "--sockets: needs at least one socket"},
        OptionsRow{"Words",
                   {"--sockets", "all"},
                   {},
                   "",
                   "--sockets: not socket numbers from 1 to 8 as a list such as 1-4 or 1,3: all"},
        OptionsRow{"Missing", {"--sockets"}, {}, "", "--sockets: needs a value"},
        OptionsRow{"MapMissing", {"--map", "--sockets", "1"}, {}, "", "--map: needs a value"},
        OptionsRow{"Unknown", {"--socket", "1"}, {}, "", "--socket: unknown option"},
        OptionsRow{"Stray", {"1-4"}, {}, "", "1-4: unexpected argument"}),
    [](const testing::TestParamInfo<OptionsRow>& info) { return info.param.name; });

// One object is used throughout, so each expected wait depends on the calls before it. The
// argument is how long the process ran before it died.
TEST(RestartBackoff, DoublesUpToHalfAMinuteAndStartsOverAfterAMinute) {
    RestartBackoff backoff;
    std::vector<long> waits;
    for (int death = 0; death < 7; ++death) {
        waits.push_back(static_cast<long>(backoff.AfterDeath(2s).count()));
    }
    // Waits are in milliseconds and double from 1000; after 16000 the next would be 32000, which
    // is cut to 30000 and stays there.
    EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(backoff.AfterDeath(59s).count(), 30000) << "still soon after the start";
    // Exactly 60 seconds already counts as settled, so the limit is inclusive.
    EXPECT_EQ(backoff.AfterDeath(60s).count(), 1000) << "ran a minute: settled";
    // The doubling goes on from the fresh start, 1000 to 2000, and not from the old 30000.
    EXPECT_EQ(backoff.AfterDeath(0s).count(), 2000);
}

}  // namespace
}  // namespace line
