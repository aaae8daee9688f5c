// What --socket and --font-size change, and what bad values give.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/socket_title.h"
#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

struct OptionsRow {
    std::string name;
    std::vector<std::string> args;
    int socket;  // -1: refused
    int pointSize;
    std::string error;  // part of the message when refused
    std::optional<std::pair<int, int>> position = std::nullopt;
};

class StationOptionsTest : public testing::TestWithParam<OptionsRow> {};

TEST_P(StationOptionsTest, ParsesOrRefuses) {
    const OptionsRow& row = GetParam();
    std::string error;
    std::optional<StationOptions> options = ParseStationOptions(row.args, &error);
    if (row.socket < 0) {
        ASSERT_FALSE(options.has_value());
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->socket, row.socket);
    EXPECT_EQ(options->pointSize, row.pointSize);
    EXPECT_EQ(options->position, row.position);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationOptionsTest,
    testing::Values(
        OptionsRow{"None", {}, 0, 0, ""}, OptionsRow{"Socket", {"--socket", "3"}, 3, 0, ""},
        OptionsRow{"SocketInline", {"--socket=8"}, 8, 0, ""},
        OptionsRow{"Both", {"--font-size", "7", "--socket", "1"}, 1, 7, ""},
        OptionsRow{"SocketZero", {"--socket", "0"}, -1, 0, "from 1 to 8, not \"0\""},
        OptionsRow{"SocketNine", {"--socket=9"}, -1, 0, "from 1 to 8"},
        OptionsRow{"SocketText", {"--socket", "2x"}, -1, 0, "not \"2x\""},
        OptionsRow{"SocketEmpty", {"--socket="}, -1, 0, "from 1 to 8"},
        OptionsRow{"SocketMissing", {"--socket"}, -1, 0, "--socket needs a value"},
        OptionsRow{"FontTooSmall", {"--font-size", "5"}, -1, 0, "from 6 to 24"},
        OptionsRow{"Position", {"--position", "100,-50"}, 0, 0, "", std::pair{100, -50}},
        OptionsRow{
            "PositionInline", {"--socket=2", "--position=0,540"}, 2, 0, "", std::pair{0, 540}},
        OptionsRow{"PositionOneNumber", {"--position", "1"}, -1, 0, "X,Y in pixels"},
        OptionsRow{"PositionText", {"--position", "a,b"}, -1, 0, "X,Y in pixels"},
        OptionsRow{"PositionMissing", {"--position"}, -1, 0, "X,Y in pixels"},
        OptionsRow{"Unknown", {"--sockets", "2"}, -1, 0, "unknown option --sockets"},
        OptionsRow{"Stray", {"test.ini"}, -1, 0, "unknown option test.ini"}),
    [](const testing::TestParamInfo<OptionsRow>& info) { return info.param.name; });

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
