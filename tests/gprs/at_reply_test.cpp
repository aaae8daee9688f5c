/*
 * Checks how the bytes that follow an AT command are sorted into its reply, unsolicited lines and
 * whatever comes after the final result code. Tables classify single lines first; then whole
 * replies go through ReplyAssembler. An assembler is built with the command, may be told to skip a
 * stale line, is fed reads, and is then asked for its results. The same bytes have to give the
 * same result however they are split. The last tests cover input without an end, which must stay
 * within fixed limits, and lines that arrive between replies.
 */
#include "gprs/at_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/common/table_rows.h"

namespace {

using gprs::FinalCode;
using gprs::ReplyAssembler;
using harness::PrintTo;

// A line being gathered, the reply and a few short unsolicited lines.
constexpr std::size_t kHeldAtMost = 8 * 1024;

// CR and LF made visible, so that a failing comparison of reply bytes can be read.
std::string Visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Other bytes pass unchanged: a CR followed by OK comes out as a backslash, an r and OK.
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// ---- Final result codes, one line each ----------------------------------------------------

struct FinalRow {
    // Used as the suffix of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    std::string line;
    FinalCode expected;
};

class FinalCodeTest : public testing::TestWithParam<FinalRow> {};

TEST_P(FinalCodeTest, ClassifiesTheLine) {
    EXPECT_EQ(gprs::FinalCodeOf(GetParam().line), GetParam().expected);
}

// The rows mark out where a match ends. Trailing blanks are ignored, and 0 or 4 counts only as the
// whole line, so the 15 digits of an IMEI are information. OK must be the whole line too, hence
// BOOK is not final, while CONNECT may be followed by a rate. The +CME ERROR prefix needs
// something other than blanks after its colon.
const FinalRow kFinalRows[] = {
    {"Ok", "OK", FinalCode::kOk},
    {"OkWithTrailingBlank", "OK ", FinalCode::kOk},
    {"NumericOk", "0", FinalCode::kOk},
    {"Error", "ERROR", FinalCode::kError},
    {"NumericError", "4", FinalCode::kError},
    {"CmeError", "+CME ERROR: 10", FinalCode::kError},
    {"CmeErrorVerbose", "+CME ERROR: SIM not inserted", FinalCode::kError},
    {"CmeErrorWithoutCodeIsNotFinal", "+CME ERROR:", FinalCode::kNone},
    {"CmeErrorWithBlankCodeIsNotFinal", "+CME ERROR:  ", FinalCode::kNone},
    {"CmsError", "+CMS ERROR: 500", FinalCode::kError},
    {"NoCarrier", "NO CARRIER", FinalCode::kError},
    {"Busy", "BUSY", FinalCode::kError},
    {"NoAnswer", "NO ANSWER", FinalCode::kError},
    {"NoDialtone", "NO DIALTONE", FinalCode::kError},
    {"CommandNotSupport", "COMMAND NOT SUPPORT", FinalCode::kError},
    {"ModemError", "MODEM ERROR: 3", FinalCode::kError},
    {"Connect", "CONNECT", FinalCode::kConnect},
    {"ConnectWithRate", "CONNECT 3600000", FinalCode::kConnect},
    {"InformationLine", "+CSQ: 17,99", FinalCode::kNone},
    {"ImeiIsNotNumericCode", "354237065082227", FinalCode::kNone},
    {"OkInsideText", "BOOK", FinalCode::kNone},
    {"Empty", "", FinalCode::kNone},
};

INSTANTIATE_TEST_SUITE_P(Lines, FinalCodeTest, testing::ValuesIn(kFinalRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Unsolicited result codes --------------------------------------------------------------

struct UnsolicitedRow {
    const char* name;
    std::string line;
    // The command that is waiting for its answer; the same line can be a notice for one command
    // and a reply to another.
    std::string command;
    bool unsolicited;
};

class UnsolicitedTest : public testing::TestWithParam<UnsolicitedRow> {};

TEST_P(UnsolicitedTest, TellsNoticesFromReplies) {
    EXPECT_EQ(gprs::IsUnsolicited(GetParam().line, GetParam().command), GetParam().unsolicited);
}

// A line that starts with the command's own prefix normally belongs to the reply, as ^RSSI does
// for AT^RSSI?. +CREG needs a closer look, because notice and answer share the prefix: during
// AT+CREG? the single value in "+CREG: 1" marks a notice, while the two values in "+CREG: 0,1" are
// the answer. Outside that query, the longer form with a location is a notice as well.
const UnsolicitedRow kUnsolicitedRows[] = {
    {"Rssi", "^RSSI: 17", "AT+CSQ", true},
    {"Ring", "RING", "AT", true},
    {"NewMessage", "+CMTI: \"ME\",1", "AT+CSQ", true},
    {"ModeChange", "^MODE: 5,4", "AT+CGMR", true},
    {"RegistrationNotice", "+CREG: 3", "AT+CSQ", true},
    {"RegistrationNoticeDuringQuery", "+CREG: 1", "AT+CREG?", true},
    {"RegistrationAnswer", "+CREG: 0,1", "AT+CREG?", false},
    {"RegistrationWithLocationOutsideQuery", "+CREG: 1,\"00C3\",\"1234\"", "AT+CSQ", true},
    {"OwnPrefixBelongsToReply", "^HCSQ: \"WCDMA\",30", "AT^HCSQ?", false},
    {"OwnRssiQuery", "^RSSI: 17", "AT^RSSI?", false},
    {"SignalAnswer", "+CSQ: 17,99", "AT+CSQ", false},
    {"Imei", "354237065082227", "AT+CGSN", false},
    {"Ok", "OK", "AT", false},
};

INSTANTIATE_TEST_SUITE_P(Lines, UnsolicitedTest, testing::ValuesIn(kUnsolicitedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A code is returned only when a number follows the prefix. Text in its place, or another kind of
// error line, gives -1.
TEST(CmeError, ReadsTheCode) {
    EXPECT_EQ(gprs::CmeErrorOf("+CME ERROR: 10"), 10);
    EXPECT_EQ(gprs::CmeErrorOf("+CME ERROR: 13 "), 13);
    EXPECT_EQ(gprs::CmeErrorOf("+CME ERROR: SIM failure"), -1);
    EXPECT_EQ(gprs::CmeErrorOf("ERROR"), -1);
}

// ---- Whole replies as captured from cards --------------------------------------------------

struct ReplyRow {
    const char* name;
    std::string command;
    std::string received;
    // False for input that has not reached a final code. The reply is then what has been gathered
    // so far, and rest is not compared.
    bool complete;
    std::string reply;
    std::vector<std::string> unsolicited;
    std::string rest;
};

class ReplyAssemblerTest : public testing::TestWithParam<ReplyRow> {};

// Copied into a vector so that the lines can be compared with a row's list.
std::vector<std::string> LinesOf(const gprs::UnsolicitedLines& lines) {
    return {lines.Lines().begin(), lines.Lines().end()};
}

void CheckAssembled(ReplyAssembler& assembler, const ReplyRow& row) {
    EXPECT_EQ(assembler.Complete(), row.complete);
    EXPECT_EQ(assembler.Reply(), row.reply);
    EXPECT_EQ(LinesOf(assembler.TakeUnsolicited()), row.unsolicited);
    // The rest is what follows the final code, so it is looked at only once there is one.
    if (row.complete) {
        EXPECT_EQ(assembler.Rest(), row.rest);
    }
}

TEST_P(ReplyAssemblerTest, AtOnce) {
    ReplyAssembler assembler(GetParam().command);
    assembler.Feed(GetParam().received);
    CheckAssembled(assembler, GetParam());
}

TEST_P(ReplyAssemblerTest, ByteByByte) {
    ReplyAssembler assembler(GetParam().command);
    for (char c : GetParam().received) {
        // The view covers one local character that is gone after this pass, so the assembler can
        // keep only copies of what it is fed.
        assembler.Feed(std::string_view(&c, 1));
    }
    CheckAssembled(assembler, GetParam());
}

// The echo goes together with its own CR: "AT+CSQ\r\r\n+CSQ" leaves "\r\n+CSQ". A notice takes its
// framing with it, so the reply after ^RSSI starts with a single "\r\n". A notice that follows OK
// is not sorted but stays in the rest. An OK without its line end is not final yet and does not
// show in the reply.
const ReplyRow kReplyRows[] = {
    {"PlainOk", "AT", "\r\nOK\r\n", true, "\r\nOK\r\n", {}, ""},
    {"Signal",
     "AT+CSQ",
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     true,
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     {},
     ""},
    {"EchoStripped",
     "AT+CSQ",
     "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     true,
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     {},
     ""},
    {"EchoInOtherCase", "at+csq", "AT+CSQ\r\r\nOK\r\n", true, "\r\nOK\r\n", {}, ""},
    {"NoLeadingFramingKept",
     "AT+CGSN",
     "354237065082227\r\nOK\r\n",
     true,
     "354237065082227\r\nOK\r\n",
     {},
     ""},
    {"Error", "AT+FOO", "\r\nERROR\r\n", true, "\r\nERROR\r\n", {}, ""},
    {"NoSim", "AT+CPIN?", "\r\n+CME ERROR: 10\r\n", true, "\r\n+CME ERROR: 10\r\n", {}, ""},
    {"CmeWithoutCodeWaits",
     "AT+CPIN?",
     "\r\n+CME ERROR:\r\n",
     false,
     "\r\n+CME ERROR:\r\n",
     {},
     ""},
    {"UrcBeforeReply",
     "AT+CSQ",
     "\r\n^RSSI: 5\r\n\r\n+CSQ: 5,99\r\n\r\nOK\r\n",
     true,
     "\r\n+CSQ: 5,99\r\n\r\nOK\r\n",
     {"^RSSI: 5"},
     ""},
    {"HuaweiUrcWithDoubleCr",
     "AT",
     "\r\n^BOOT:12345,0,0,0,72\r\r\n\r\nOK\r\n",
     true,
     "\r\nOK\r\n",
     {"^BOOT:12345,0,0,0,72"},
     ""},
    {"UrcRightAfterOkIsLeftOver",
     "AT",
     "\r\nOK\r\n\r\n+CMTI: \"ME\",1\r\n",
     true,
     "\r\nOK\r\n",
     {},
     "\r\n+CMTI: \"ME\",1\r\n"},
    {"RegistrationAnswerKept",
     "AT+CREG?",
     "\r\n+CREG: 0,1\r\n\r\nOK\r\n",
     true,
     "\r\n+CREG: 0,1\r\n\r\nOK\r\n",
     {},
     ""},
    {"NumericMode", "AT", "0\r", true, "0\r", {}, ""},
    {"MultiLineInformation",
     "ATI",
     "\r\nManufacturer: huawei\r\nModel: E1750\r\nRevision: 11.126.08.01.00\r\n"
     "IMEI: 354237065082227\r\n+GCAP: +CGSM,+DS,+ES\r\n\r\nOK\r\n",
     true,
     "\r\nManufacturer: huawei\r\nModel: E1750\r\nRevision: 11.126.08.01.00\r\n"
     "IMEI: 354237065082227\r\n+GCAP: +CGSM,+DS,+ES\r\n\r\nOK\r\n",
     {},
     ""},
    {"NothingYet", "AT+CSQ", "\r\n+CSQ: 17,99\r\n", false, "\r\n+CSQ: 17,99\r\n", {}, ""},
    {"OkWithoutTerminatorNotYetFinal", "AT", "\r\nOK", false, "", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Captured, ReplyAssemblerTest, testing::ValuesIn(kReplyRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The skip lasts until a line end arrives, not just for one read: "RPT: 1" and "2\r\n" are both
// dropped, and the reply starts with the framing after them.
TEST(ReplyAssemblerStaleLine, DropsTheTailOfALineBegunBeforeTheCommand) {
    ReplyAssembler assembler("AT");
    assembler.SkipToLineEnd();
    assembler.Feed("RPT: 1");
    assembler.Feed("2\r\n\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Reply(), "\r\nOK\r\n");
}

// ---- The same bytes however the reads split them -------------------------------------------

struct SplitRow {
    const char* name;
    std::string command;
    bool staleLine;  // a line had begun before the command was sent
    // The pieces as they arrive. The other tests join them and cut them anew, so the expected
    // values must not depend on these boundaries.
    std::vector<std::string> reads;
    bool complete;
    std::string reply;
    std::vector<std::string> unsolicited;
};

struct Assembled {
    bool complete;
    std::string reply;
    std::vector<std::string> unsolicited;
};

// Unsolicited lines are taken after every read and gathered in order. Taking them in the middle of
// a reply must therefore neither lose a line nor disturb the reply.
Assembled AssembleFrom(const SplitRow& row, const std::vector<std::string>& reads) {
    ReplyAssembler assembler(row.command);
    // The skip has to be set before the first read, since it applies to the bytes that come next.
    if (row.staleLine) {
        assembler.SkipToLineEnd();
    }
    std::vector<std::string> unsolicited;
    for (const std::string& read : reads) {
        assembler.Feed(read);
        for (const std::string& line : LinesOf(assembler.TakeUnsolicited())) {
            unsolicited.push_back(line);
        }
    }
    return {assembler.Complete(), assembler.Reply(), unsolicited};
}

std::string Joined(const std::vector<std::string>& reads) {
    std::string all;
    for (const std::string& read : reads) {
        all += read;
    }
    return all;
}

class ReplySplitTest : public testing::TestWithParam<SplitRow> {
protected:
    // The text in how names the split, so a failure among many splits can be traced to one of
    // them.
    void ExpectAssembled(const std::vector<std::string>& reads, const std::string& how) {
        Assembled got = AssembleFrom(GetParam(), reads);
        EXPECT_EQ(got.complete, GetParam().complete) << how;
        EXPECT_EQ(Visible(got.reply), Visible(GetParam().reply)) << how;
        EXPECT_EQ(got.unsolicited, GetParam().unsolicited) << how;
    }
};

TEST_P(ReplySplitTest, AsTheCardSentIt) {
    ExpectAssembled(GetParam().reads, "reads as listed");
}

TEST_P(ReplySplitTest, InOneRead) {
    ExpectAssembled({Joined(GetParam().reads)}, "one read");
}

TEST_P(ReplySplitTest, ByteByByte) {
    std::vector<std::string> bytes;
    for (char c : Joined(GetParam().reads)) {
        // Builds a string of one character, so each byte becomes a read of its own.
        bytes.emplace_back(1, c);
    }
    ExpectAssembled(bytes, "byte by byte");
}

TEST_P(ReplySplitTest, InTwoReadsSplitAnywhere) {
    std::string all = Joined(GetParam().reads);
    // Starting at 1 and stopping before the size keeps both parts non-empty. "OK\n" gives two
    // splits: "O" with "K\n", and "OK" with "\n".
    for (std::size_t at = 1; at < all.size(); ++at) {
        ExpectAssembled({all.substr(0, at), all.substr(at)}, "split at " + std::to_string(at));
    }
}

// The rows hold the points where a split could change the meaning. After the stale "x\r", the "\n"
// of the next read still belongs to that line end and must not stand in the way of the echo.
// "OK\n" is shorter than its command, yet it must not be held back as the start of an echo. A
// numeric code is final at its CR, so "0\r" completes, while "OK\r" still waits. Blank lines and
// lone CRs after the first text stay in the reply byte for byte.
const SplitRow kSplitRows[] = {
    {"StaleLineEndsWithCrInOneReadItsLfInTheNext",
     "AT+CSQ",
     true,
     {"x\r", "\nAT+CSQ\r\r\n+CSQ: 1\r\n\r\nOK\r\n"},
     true,
     "\r\n+CSQ: 1\r\n\r\nOK\r\n",
     {}},
    {"LfFramedReplyShorterThanTheCommand", "AT+CGDCONT=1", false, {"OK\n"}, true, "OK\n", {}},
    {"EchoSplitInsideTheCommand",
     "AT+CSQ",
     false,
     {"AT+C", "SQ\r", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
     true,
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     {}},
    {"ReadsEndBetweenCrAndLf",
     "AT+CSQ",
     false,
     {"\r\n+CSQ: 17,99\r", "\n\r\nOK\r", "\n"},
     true,
     "\r\n+CSQ: 17,99\r\n\r\nOK\r\n",
     {}},
    {"BlankLinesBeforeTheFinalCode",
     "AT+CGMR",
     false,
     {"\r\n11.608\r\n\r\n\r", "\n\r\nOK\r\n"},
     true,
     "\r\n11.608\r\n\r\n\r\n\r\nOK\r\n",
     {}},
    {"UnsolicitedLineSplitAcrossReads",
     "AT+CSQ",
     false,
     {"\r\n^RSS", "I: 5\r\n\r\n+CSQ: 5,99\r\n\r", "\nOK\r\n"},
     true,
     "\r\n+CSQ: 5,99\r\n\r\nOK\r\n",
     {"^RSSI: 5"}},
    {"LinesEndedByCrAlone",
     "AT+CGMR",
     false,
     {"\r\n11.608\r", "\r", "OK\r\n"},
     true,
     "\r\n11.608\r\rOK\r\n",
     {}},
    {"NumericCodesEndAtTheirCr",
     "AT+CSQ",
     false,
     {"+CSQ: 1,99\r\n", "0\r"},
     true,
     "+CSQ: 1,99\r\n0\r",
     {}},
    {"NumericErrorAfterTheEcho", "AT+FOO", false, {"AT+FOO\r4", "\r"}, true, "4\r", {}},
    {"OkNotYetEnded", "AT", false, {"\r\nOK\r"}, false, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Reads, ReplySplitTest, testing::ValuesIn(kSplitRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies that never end ----------------------------------------------------------------

TEST(ReplyAssemblerLimits, KeepsAtMostTheLimitAndStillFindsTheFinalCode) {
    ReplyAssembler assembler("AT+BIG");
    // Each line has 104 bytes with its framing, so the loop feeds 104000 bytes without a final
    // code.
    std::string line = "\r\n" + std::string(100, 'x') + "\r\n";
    for (int i = 0; i < 1000; ++i) {
        assembler.Feed(line);
    }
    EXPECT_FALSE(assembler.Complete());
    // The final code has to be recognised even when the reply has no room left for it.
    assembler.Feed("\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
    // The reply stops exactly at the limit instead of being emptied or growing past it.
    EXPECT_EQ(assembler.Reply().size(), ReplyAssembler::kMaxReply);
}

TEST(ReplyAssemblerLimits, TheTailOfAnEndlessLineIsNeverFinal) {
    ReplyAssembler assembler("AT+BIG");
    // Ten bytes more than a line may hold, and the line has not ended yet.
    assembler.Feed("\r\n" + std::string(ReplyAssembler::kMaxLine + 10, 'x'));
    assembler.Feed("OK\r\n");
    // The OK is only the end of the overlong line. If the assembler started afresh after cutting
    // the line, it would take these two letters for a final code.
    EXPECT_FALSE(assembler.Complete());
    assembler.Feed("\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
}

TEST(ReplyAssemblerLimits, AFloodOfLineEndsTakesNoMemory) {
    ReplyAssembler assembler("AT");
    // Blank lines before any text are framing, and only the last line end stays in front of the
    // OK. Here 200000 bytes come down to two.
    for (int i = 0; i < 100000; ++i) {
        assembler.Feed("\r\n");
    }
    assembler.Feed("OK\r\n");
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Reply(), "\r\nOK\r\n");
}

TEST(ReplyAssemblerLimits, ALineFollowedByEndlessCrsHoldsLittle) {
    ReplyAssembler assembler("AT+CSQ");
    assembler.Feed("\r\n+CSQ: 17,99");
    // CRs that follow text may still be part of its line end, so the assembler cannot simply drop
    // them.
    std::string crs(512, '\r');
    for (int i = 0; i < 2048; ++i) {
        assembler.Feed(crs);
        // Checked after every read, since a limit that held only at the end would miss a peak. In
        // all, 2048 reads of 512 bytes make 1048576 bytes.
        ASSERT_LE(assembler.HeldBytes(), kHeldAtMost) << "after " << (i + 1) * crs.size();
    }
    // The LF ends the long run of CRs, and the OK after it must be found as a line of its own.
    assembler.Feed("\n\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
    // The CRs count as part of the reply and fill it up to the limit, behind the text that came
    // first.
    EXPECT_EQ(assembler.Reply().size(), ReplyAssembler::kMaxReply);
    EXPECT_TRUE(assembler.Reply().starts_with("\r\n+CSQ: 17,99\r\r"));
}

TEST(ReplyAssemblerLimits, AFloodOfUnsolicitedLinesKeepsTheNewest) {
    ReplyAssembler assembler("AT+CSQ");
    for (int i = 0; i < 100000; ++i) {
        // Nobody takes the notices during the loop, so the assembler itself has to let the old
        // ones go.
        assembler.Feed("\r\n^RSSI: " + std::to_string(i) + "\r\n");
        ASSERT_LE(assembler.HeldBytes(), kHeldAtMost) << "after " << i + 1 << " lines";
    }
    EXPECT_FALSE(assembler.Complete());
    gprs::UnsolicitedLines lines = assembler.TakeUnsolicited();
    ASSERT_EQ(lines.size(), gprs::UnsolicitedLines::kMaxLines);
    // Each line is either kept or counted as dropped, so the two numbers add up to 100000.
    EXPECT_EQ(lines.Dropped(), 100000 - gprs::UnsolicitedLines::kMaxLines);
    EXPECT_EQ(lines.Lines().back(), "^RSSI: 99999");
    // From 99936 to 99999 there are 64 lines, so this line fixes the limit itself and not just the
    // order.
    EXPECT_EQ(lines.Lines().front(), "^RSSI: 99936");
}

// ---- The bounded list of unsolicited lines ------------------------------------------------

gprs::UnsolicitedLines Numbered(int from, int to) {
    // The upper end is left out: Numbered(0, 10) holds "0" to "9".
    gprs::UnsolicitedLines lines;
    for (int i = from; i < to; ++i) {
        lines.Add(std::to_string(i));
    }
    return lines;
}

TEST(UnsolicitedLines, AppendingKeepsTheNewestAndCountsTheRest) {
    gprs::UnsolicitedLines lines = Numbered(0, 10);
    // The appended list of 90 lines has already dropped 26 and holds "36" to "99". Joining its 64
    // lines to the first 10 pushes those 10 out. The count has to include both losses: 26 and 10
    // make 36, and "36" is the oldest line left.
    lines.Append(Numbered(10, 100));
    EXPECT_EQ(lines.size(), gprs::UnsolicitedLines::kMaxLines);
    EXPECT_EQ(lines.Dropped(), 100 - gprs::UnsolicitedLines::kMaxLines);
    EXPECT_EQ(lines.Lines().front(), std::to_string(100 - gprs::UnsolicitedLines::kMaxLines));
    EXPECT_EQ(lines.Lines().back(), "99");
}

// Below the limit, the order is kept and nothing is counted as dropped.
TEST(UnsolicitedLines, AppendingAFewKeepsThemAll) {
    gprs::UnsolicitedLines lines = Numbered(0, 2);
    lines.Append(Numbered(2, 3));
    EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(lines.Dropped(), 0u);
}

// ---- Input between replies -----------------------------------------------------------------

TEST(LooseLines, SplitsCompleteLinesAndKeepsThePartialOne) {
    std::string buffer = "\r\n^RSSI: 5\r\n\r\nOK\r\n\r\n+CMT";
    // Blank lines yield no entry, and OK is returned like any other line, because no command is
    // waiting for it here.
    EXPECT_EQ(gprs::TakeLooseLines(buffer), (std::vector<std::string>{"^RSSI: 5", "OK"}));
    // The function changes the buffer it is given: the unfinished line stays in it, so the next
    // read can be added behind it.
    EXPECT_EQ(buffer, "+CMT");
}

}  // namespace
