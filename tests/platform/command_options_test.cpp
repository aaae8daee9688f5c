// The option reader every program's command line goes through: both forms of a value, flags,
// operands, and the words of each refusal.
#include "platform/command_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

// What the table below set; a row compares all of it.
struct Read {
    int count = 0;
    int offset = 0;
    std::int64_t big = 0;
    std::string name{};
    // Optional, so that an option never given (no value) differs from one given as "--raw=" (an
    // empty string).
    std::optional<std::string> raw{};
    bool quiet = false;
    bool help = false;
    std::vector<std::string> operands{};
    std::string error{};  // the refusal's message; empty when the line was taken

    // Defaulted, so a field added to the struct is compared without a change here.
    bool operator==(const Read&) const = default;
};

// The whole of it in a failure, not only its name as for the rows.
void PrintTo(const Read& read, std::ostream* stream) {
    std::ostream& out = *stream;
    // An absent raw prints as a bare dash and a given one in quotes, so an empty value can be told
    // from none in a failure.
    out << "count " << read.count << ", offset " << read.offset << ", big " << read.big
        << ", name \"" << read.name << "\", raw " << (read.raw ? "\"" + *read.raw + "\"" : "-")
        << ", quiet " << read.quiet << ", help " << read.help << ", operands {";
    for (const std::string& operand : read.operands) {
        out << " \"" << operand << "\"";
    }
    out << " }, error \"" << read.error << "\"";
}

// Offers the reader one set of options that covers each kind, bound by pointer or reference to the
// local result. The reader writes through those bindings during the call, so the result must be
// declared before the options are built.
Read ReadArgs(const std::vector<std::string>& args) {
    Read read;
    platform::CommandLine line = platform::ReadCommandLine(
        args,
        {platform::NumberOption("--count", 1, 8, &read.count),
         platform::NumberOption("--offset", -100, 100, &read.offset),
         platform::NumberOption("--big", 0, INT64_MAX, &read.big),
         platform::TextOption("--name", &read.name),
         platform::ValueOption("--raw",
                               [&read](const std::string& value) -> std::optional<std::string> {
                                   // A returned text refuses the value and nullopt accepts it. The
                                   // reader puts the option's name in front, so "bad" ends up as
                                   // "--raw: not good: bad".
                                   if (value == "bad") {
                                       return "not good: " + value;
                                   }
                                   read.raw = value;
                                   return std::nullopt;
                               }),
         platform::FlagOption("--quiet", &read.quiet), platform::FlagOption("-h", &read.help)});
    read.operands = line.operands;
    if (line.error) {
        read.error = line.error->Message();
    }
    return read;
}

// For an accepted line the whole result is expected; for a refused one just the error of the
// expected result counts.
struct Row {
    std::string name;
    std::vector<std::string> args;
    Read read;
};

// A refused line keeps what came before the refusal: a caller must not use it.
Read Refused(std::string error) {
    // The other fields stay at their defaults and are not compared, since the test stops after the
    // message when an error is expected.
    Read read;
    read.error = std::move(error);
    return read;
}

class CommandOptionsTest : public ::testing::TestWithParam<Row> {};

TEST_P(CommandOptionsTest, ReadsOrRefuses) {
    const Row& row = GetParam();
    Read read = ReadArgs(row.args);
    // Options ahead of the fault may already have been written, so comparing the full result would
    // fail on a refused line. In the other direction an unexpected refusal is still caught,
    // because the full comparison below includes the error text.
    if (!row.read.error.empty()) {
        EXPECT_EQ(read.error, row.read.error);
        return;
    }
    EXPECT_EQ(read, row.read);
}

// Some rows differ in one detail. "--name=host=db1" is split at its first equals sign. "--offset
// -20" takes a value that starts with a dash, but "--name --quiet" counts as a missing value. Both
// ends of a range belong to it: 8 passes and 9 fails for 1 to 8. An upper bound of INT64_MAX is
// worded as "0 or more", and 9223372036854775808 is one beyond it. After "--" even "-h" is an
// operand. With two faults in a line, the first one is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandOptionsTest,
    ::testing::Values(
        Row{"Nothing", {}, {}}, Row{"NumberAfterABlank", {"--count", "3"}, {.count = 3}},
        Row{"NumberAfterEquals", {"--count=3"}, {.count = 3}},
        Row{"LaterOverridesEarlier", {"--name", "a", "--name=b"}, {.name = "b"}},
        Row{"ValueHoldsEquals", {"--name=host=db1"}, {.name = "host=db1"}},
        Row{"NegativeValueAfterABlank", {"--offset", "-20"}, {.offset = -20}},
        Row{"Bounds", {"--count", "8", "--offset=-100"}, {.count = 8, .offset = -100}},
        Row{"LargestOfSixtyFourBits", {"--big", "9223372036854775807"}, {.big = INT64_MAX}},
        Row{"Flag", {"--quiet"}, {.quiet = true}}, Row{"ShortFlag", {"-h"}, {.help = true}},
        Row{"EmptyValueForAProgramThatTakesIt", {"--raw="}, {.raw = ""}},
        Row{"OperandsAroundOptions",
            {"one", "--quiet", "two"},
            {.quiet = true, .operands = {"one", "two"}}},
        Row{"DashAloneIsAnOperand", {"-"}, {.operands = {"-"}}},
        Row{"DoubleDashEndsOptions",
            {"--count", "2", "--", "--quiet", "-h"},
            {.count = 2, .operands = {"--quiet", "-h"}}},
        Row{"MissingValueAtTheEnd", {"--count"}, Refused("--count: needs a value")},
        Row{"MissingValueBeforeAnOption", {"--name", "--quiet"}, Refused("--name: needs a value")},
        Row{"EmptyText", {"--name="}, Refused("--name: needs a value")},
        Row{"EmptyTextAfterABlank", {"--name", ""}, Refused("--name: needs a value")},
        Row{"EmptyNumber", {"--count="}, Refused("--count: needs a value")},
        Row{"UnknownOption", {"--colour"}, Refused("--colour: unknown option")},
        Row{"UnknownOptionWithAValue", {"--colour=red"}, Refused("--colour: unknown option")},
        Row{"UnknownShortOption", {"-x"}, Refused("-x: unknown option")},
        Row{"AboveTheRange", {"--count", "9"}, Refused("--count: not a number from 1 to 8: 9")},
        Row{"BelowTheRange", {"--count=0"}, Refused("--count: not a number from 1 to 8: 0")},
        Row{"BelowANegativeRange",
            {"--offset", "-101"},
            Refused("--offset: not a number from -100 to 100: -101")},
        Row{"TrailingLetters", {"--count", "3x"}, Refused("--count: not a number from 1 to 8: 3x")},
        Row{"PlusSign", {"--count", "+3"}, Refused("--count: not a number from 1 to 8: +3")},
        Row{"Blank", {"--count", " 3"}, Refused("--count: not a number from 1 to 8:  3")},
        Row{"BeyondSixtyFourBits",
            {"--big", "9223372036854775808"},
            Refused("--big: not a number of 0 or more: 9223372036854775808")},
        Row{"FlagGivenAValue", {"--quiet=yes"}, Refused("--quiet: takes no value")},
        Row{"FlagGivenAnEmptyValue", {"--quiet="}, Refused("--quiet: takes no value")},
        Row{"RefusedByTheProgram", {"--raw", "bad"}, Refused("--raw: not good: bad")},
        Row{"FirstFaultIsTold",
            {"--count", "9", "--colour"},
            Refused("--count: not a number from 1 to 8: 9")}),
    harness::RowName<Row>);

// A number option bound to an int never takes what an int cannot hold.
TEST(CommandOptions, NumberForAnIntStaysInAnInt) {
    // A value no default would give, so that a write by the refused option shows up at the end.
    int value = 7;
    // 2147483648 is one more than the largest 32-bit int but well inside the option's own range of
    // 0 to INT64_MAX. The refusal therefore has to come from the width of the bound variable.
    platform::CommandLine line = platform::ReadCommandLine(
        {"--n", "2147483648"}, {platform::NumberOption("--n", 0, INT64_MAX, &value)});
    // An ASSERT, since the next line dereferences the error.
    ASSERT_TRUE(line.error);
    EXPECT_EQ(line.error->Message(), "--n: not a number of 0 or more: 2147483648");
    EXPECT_EQ(value, 7);
}

TEST(CommandOptions, ComplaintNamesTheProgramAndWhereItsHelpIs) {
    // The complaint is ready to print: two lines, each with its own line end, and the program's
    // name in both.
    EXPECT_EQ(platform::CommandLineComplaint("brenkor_test", "--socket: needs a value"),
              "brenkor_test: --socket: needs a value\n"
              "Try 'brenkor_test --help' for more.\n");
    // With an empty option name the message has no leading colon. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((platform::OptionError{"", "no command given"}).Message(), "no command given");
}

}  // namespace
