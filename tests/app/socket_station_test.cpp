// What --socket and --font-size change, and what bad values give.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/socket_title.h"
#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

// One command line and what parsing it must give. A socket or point size of 0 means that the
// option was not given, and error matters only in refused rows.
struct OptionsRow {
    std::string name;
    std::vector<std::string> args;
    int socket;  // -1: refused
    int pointSize;
    std::string error;  // the start of the message when refused
    std::optional<std::pair<int, int>> position = std::nullopt;
    bool help = false;
};

class StationOptionsTest : public testing::TestWithParam<OptionsRow> {};

// Refused rows are checked for their message alone, since there are no options to look at;
// accepted rows compare every field, so an option that disturbs another one shows up.
TEST_P(StationOptionsTest, ParsesOrRefuses) {
    const OptionsRow& row = GetParam();
    std::string error;
    std::optional<StationOptions> options = ParseStationOptions(row.args, &error);
    if (row.socket < 0) {
        ASSERT_FALSE(options.has_value());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Rows may leave out the end of a long message.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        return;
    }
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->socket, row.socket);
    EXPECT_EQ(options->pointSize, row.pointSize);
    EXPECT_EQ(options->position, row.position);
    EXPECT_EQ(options->help, row.help);
}

// The number rows sit just outside the limits: 0 and 9 for sockets 1 to 8, and 5 for sizes from 6.
// "2x" shows that trailing text is refused, not cut off. "-100,-50" after a blank must be taken as
// the value although it starts with a dash. Each row's name becomes part of the test's name, so
// names must be unique and contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, StationOptionsTest,
    testing::Values(
        OptionsRow{"None", {}, 0, 0, ""}, OptionsRow{"Socket", {"--socket", "3"}, 3, 0, ""},
        OptionsRow{"SocketInline", {"--socket=8"}, 8, 0, ""},
        OptionsRow{"Both", {"--font-size", "7", "--socket", "1"}, 1, 7, ""},
        OptionsRow{"Help", {"--help"}, 0, 0, "", std::nullopt, true},
        OptionsRow{"SocketZero", {"--socket", "0"}, -1, 0, "--socket: not a number from 1 to 8: 0"},
        OptionsRow{"SocketNine", {"--socket=9"}, -1, 0, "--socket: not a number from 1 to 8: 9"},
        OptionsRow{
            "SocketText", {"--socket", "2x"}, -1, 0, "--socket: not a number from 1 to 8: 2x"},
        OptionsRow{"SocketEmpty", {"--socket="}, -1, 0, "--socket: needs a value"},
        OptionsRow{"SocketMissing", {"--socket"}, -1, 0, "--socket: needs a value"},
        OptionsRow{"FontTooSmall",
                   {"--font-size", "5"},
                   -1,
                   0,
                   "--font-size: not a number from 6 to 24: 5"},
        OptionsRow{"Position", {"--position", "100,-50"}, 0, 0, "", std::pair{100, -50}},
        OptionsRow{"PositionNegativeAfterABlank",
                   {"--position", "-100,-50"},
                   0,
                   0,
                   "",
                   std::pair{-100, -50}},
        OptionsRow{
            "PositionInline", {"--socket=2", "--position=0,540"}, 2, 0, "", std::pair{0, 540}},
        OptionsRow{"PositionOneNumber",
                   {"--position", "1"},
                   -1,
                   0,
                   "--position: not X,Y in pixels, such as 0,540: 1"},
        OptionsRow{"PositionText", {"--position", "a,b"}, -1, 0, "--position: not X,Y in pixels"},
        OptionsRow{
            "PositionFarOff", {"--position", "0,100001"}, -1, 0, "--position: not X,Y in pixels"},
        OptionsRow{"PositionMissing", {"--position"}, -1, 0, "--position: needs a value"},
        OptionsRow{"Unknown", {"--sockets", "2"}, -1, 0, "--sockets: unknown option"},
        OptionsRow{"FlagGivenAValue", {"--help=yes"}, -1, 0, "--help: takes no value"},
        OptionsRow{"Stray", {"test.ini"}, -1, 0, "test.ini: unexpected argument"}),
    [](const testing::TestParamInfo<OptionsRow>& info) { return info.param.name; });

// Socket 0 leaves the plan's title as it is. Any other socket is added in brackets after two
// spaces, so "E1750 test" with 3 becomes "E1750 test  [3]". An empty or blank title gives the
// bracket alone: three spaces with socket 8 become "[8]", without leading blanks.
TEST(WindowTitleTest, MarksTheSocket) {
    struct Case {
        std::string plan;
        int socket;
        QString title;
    };
    for (const Case& c : {Case{"E1750 test", 0, "E1750 test"}, Case{"", 0, ""},
                          Case{"E1750 test", 3, "E1750 test  [3]"}, Case{"", 2, "[2]"},
                          Case{"   ", 8, "[8]"}, Case{"测试", 1, QString::fromUtf8("测试  [1]")}}) {
        EXPECT_EQ(WindowTitle(c.plan, c.socket), c.title) << c.plan << " / " << c.socket;
    }
}

}  // namespace
