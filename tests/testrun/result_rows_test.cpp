// The texts of a command's result row in both layouts, and the clean-up of a reply.
#include "testrun/result_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;
using harness::RowName;

// CleanReply: CR LF pairs to blanks, then every "OK" out, on whole characters
struct CleanCase {
    const char* name;
    // Must hold no zero byte: the rows build it from a string literal, and std::string takes such
    // a literal only up to its first zero.
    std::string reply;
    std::string shown;
};

class CleanReplyTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanReplyTest, Cleans) {
    // Compared byte for byte, so one blank too many at the end, or half of a two-byte character
    // left over, fails the row.
    EXPECT_EQ(CleanReply(GetParam().reply), GetParam().shown);
}

// SignalQuality traced: the leading CR LF gives one blank, the two pairs after "20,99" give two,
// "OK" goes, and the last pair gives another, hence one blank in front and three behind. A blank
// put in for a pair keeps its neighbours apart, so "O\r\nK" ends as "O K" and does not become a
// new "OK" to remove. In the UTF-8 row the six bytes before "OK" also form three whole GBK pairs,
// so the 'O' is not swallowed as a second byte even when they are read as GBK.
INSTANTIATE_TEST_SUITE_P(
    Rows, CleanReplyTest,
    ::testing::Values(
        CleanCase{"SignalQuality", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", " +CSQ: 20,99   "},
        CleanCase{"Error", "\r\nERROR\r\n", " ERROR "}, CleanCase{"OkInsideAWord", "TOKEN", "TEN"},
        CleanCase{"OkAdjacentTwice", "OKOK", ""},
        CleanCase{"LoneCrAndLfStay", "a\rb\nc\n\rd", "a\rb\nc\n\rd"},
        CleanCase{"CrCrLf", "\r\r\n", "\r "}, CleanCase{"PairJoiningOAndK", "O\r\nK", "O K"},
        CleanCase{"LowerCaseStays", "ok", "ok"}, CleanCase{"Empty", "", ""},
        // GBK: 0xB9 0x4F and 0xCB 0x4B are characters whose second byte is 'O' or 'K'.
        CleanCase{"GbkTrailByteIsNeverAMatch", "\xB9OK\xCB", "\xB9OK\xCB"},
        CleanCase{"GbkTextAroundOk", "\xD5\xFDOK\xC8\xB7\r\n", "\xD5\xFD\xC8\xB7 "},
        CleanCase{"Utf8TextAroundOk", "正确OK的\r\n", "正确的 "},
        // A lead byte whose next byte cannot be its trail is a character of its own.
        CleanCase{"GbkLeadByteBeforeCrLf", "\x81\r\nOK\r\n", "\x81  "},
        CleanCase{"GbkLeadBytesEachBeforeCrLf", "\xFE\r\n\xB9\r\nOK", "\xFE \xB9 "},
        CleanCase{"GbkLeadByteLast", "OK\xB9", "\xB9"}),
    RowName<CleanCase>);

// CommandRowTexts: the first cell by layout, then the result and verdict cells
CommandRecord Record(const char* atCommand, const char* setValue, const char* description, int type,
                     const char* returnValue, const char* reply) {
    // The braces zero the whole record, so the fields not set below, such as the time-out, are 0
    // in each row.
    CommandRecord record{};
    // strcpy checks no length: each text given to this helper must fit its field together with the
    // closing zero.
    std::strcpy(record.atCommand, atCommand);
    std::strcpy(record.setValue, setValue);
    std::strcpy(record.description, description);
    record.commandType = type;
    std::strcpy(record.returnValue, returnValue);
    std::strcpy(record.reply, reply);
    return record;
}

struct RowCase {
    const char* name;
    // 0 puts the description in the first cell. The rows with 1 and with 7 both get the command
    // there instead.
    int dispType;
    // Counted from zero, while the cell shows it counted from one: position 4 is shown as "5、".
    int position;
    CommandRecord record;
    // Decides the verdict cell, and together with commandType and the layout also what the result
    // cell shows.
    int passed;
    // Expected cells in Unicode, even where the record holds GBK bytes.
    ResultRowTexts shown;
};

class CommandRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(CommandRowTest, ShowsTheCells) {
    const RowCase& row = GetParam();
    // The record goes in with its raw reply; cleaning and conversion to Unicode are part of what
    // the call has to do.
    ResultRowTexts texts = CommandRowTexts(row.position, row.record, row.passed, row.dispType);
    EXPECT_EQ(texts.firstCell, row.shown.firstCell);
    EXPECT_EQ(texts.resultCell, row.shown.resultCell);
    EXPECT_EQ(texts.verdictCell, row.shown.verdictCell);
}

// Shared by the rows of type 2, whose passed result is this reply after cleaning, with its one
// blank in front and three behind.
const char* kCsqReply = "\r\n+CSQ: 20,99\r\n\r\nOK\r\n";

// The result cell follows these cases. A pass of type 2 shows the cleaned reply in both layouts.
// Any other pass shows "PASS" beside a description, but the expected return value beside a
// command, uncleaned ("OK\r\n" stays) and empty if the plan has none, even with a reply at hand
// ("stale"). A failure shows "FAIL" beside a description and the cleaned reply beside a command.
// The set value joins the command after '=' and is left out of the description layout. In the last
// row the GBK bytes lose "OK" and turn the CR LF into a blank, giving "正 ".
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandRowTest,
    ::testing::Values(RowCase{"DescriptionPassed",
                              0,
                              0,
                              Record("AT+CPIN?", "", "SIM card ready", 1, "READY", "+CPIN: READY"),
                              1,
                              {"1、SIM card ready", "PASS", "PASS"}},
                      RowCase{"DescriptionPassedShowsReplyOfType2",
                              0,
                              4,
                              Record("AT+CSQ", "", "信号", 2, "", kCsqReply),
                              1,
                              {"5、信号", " +CSQ: 20,99   ", "PASS"}},
                      RowCase{"DescriptionFailed",
                              0,
                              1,
                              Record("AT+CSQ", "", "信号", 2, "", kCsqReply),
                              0,
                              {"2、信号", "FAIL", "FAIL"}},
                      RowCase{"DescriptionIgnoresSetValue",
                              0,
                              0,
                              Record("AT+CMGF", "1", "短信", 0, "", ""),
                              1,
                              {"1、短信", "PASS", "PASS"}},
                      RowCase{"CommandWithSetValueEmptyReturn",
                              1,
                              2,
                              Record("AT+CGACT", "1,1", "activate", 0, "", "stale"),
                              1,
                              {"3、AT+CGACT=1,1", "", "PASS"}},
                      RowCase{"CommandPassedShowsReturnValueUncleaned",
                              1,
                              0,
                              Record("AT", "", "", 1, "OK\r\n", "\r\nOK\r\n"),
                              1,
                              {"1、AT", "OK\r\n", "PASS"}},
                      RowCase{"CommandPassedType2",
                              1,
                              0,
                              Record("AT+CSQ", "", "", 2, "", kCsqReply),
                              1,
                              {"1、AT+CSQ", " +CSQ: 20,99   ", "PASS"}},
                      RowCase{"CommandFailedShowsCleanedReply",
                              1,
                              0,
                              Record("AT+CPIN?", "", "", 1, "READY", "\r\nERROR\r\n"),
                              0,
                              {"1、AT+CPIN?", " ERROR ", "FAIL"}},
                      RowCase{"AnyOtherLayoutIsTheCommandLayout",
                              7,
                              9,
                              Record("AT", "", "d", 1, "OK", "OK"),
                              1,
                              {"10、AT", "OK", "PASS"}},
                      RowCase{"GbkDescriptionShownAsUnicode",
                              0,
                              0,
                              Record("AT", "", "\xC4\xA3\xBF\xE9", 1, "OK", ""),
                              1,
                              {"1、模块", "PASS", "PASS"}},
                      RowCase{"GbkReplyCleanedThenShownAsUnicode",
                              1,
                              0,
                              Record("AT+X", "", "", 1, "X", "\xD5\xFDOK\r\n"),
                              0,
                              {"1、AT+X", "正 ", "FAIL"}}),
    RowName<RowCase>);

}  // namespace
