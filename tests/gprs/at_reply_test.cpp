#include "gprs/at_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gprs::FinalCode;
using gprs::ReplyAssembler;

// ---- Final result codes, one line each ----------------------------------------------------

struct FinalRow {
    const char* name;
    std::string line;
    FinalCode expected;
};

class FinalCodeTest : public testing::TestWithParam<FinalRow> {};

TEST_P(FinalCodeTest, ClassifiesTheLine) {
    EXPECT_EQ(gprs::FinalCodeOf(GetParam().line), GetParam().expected);
}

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
    std::string command;
    bool unsolicited;
};

class UnsolicitedTest : public testing::TestWithParam<UnsolicitedRow> {};

TEST_P(UnsolicitedTest, TellsNoticesFromReplies) {
    EXPECT_EQ(gprs::IsUnsolicited(GetParam().line, GetParam().command), GetParam().unsolicited);
}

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
    bool complete;
    std::string reply;
    std::vector<std::string> unsolicited;
    std::string rest;
};

class ReplyAssemblerTest : public testing::TestWithParam<ReplyRow> {};

void CheckAssembled(ReplyAssembler& assembler, const ReplyRow& row) {
    EXPECT_EQ(assembler.Complete(), row.complete);
    EXPECT_EQ(assembler.Reply(), row.reply);
    EXPECT_EQ(assembler.TakeUnsolicited(), row.unsolicited);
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
        assembler.Feed(std::string_view(&c, 1));
    }
    CheckAssembled(assembler, GetParam());
}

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

TEST(ReplyAssemblerStaleLine, DropsTheTailOfALineBegunBeforeTheCommand) {
    ReplyAssembler assembler("AT");
    assembler.SkipToLineEnd();
    assembler.Feed("RPT: 1");
    assembler.Feed("2\r\n\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Reply(), "\r\nOK\r\n");
}

// ---- Replies that never end ----------------------------------------------------------------

TEST(ReplyAssemblerLimits, KeepsAtMostTheLimitAndStillFindsTheFinalCode) {
    ReplyAssembler assembler("AT+BIG");
    std::string line = "\r\n" + std::string(100, 'x') + "\r\n";
    for (int i = 0; i < 1000; ++i) {
        assembler.Feed(line);
    }
    EXPECT_FALSE(assembler.Complete());
    assembler.Feed("\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Reply().size(), ReplyAssembler::kMaxReply);
}

TEST(ReplyAssemblerLimits, TheTailOfAnEndlessLineIsNeverFinal) {
    ReplyAssembler assembler("AT+BIG");
    assembler.Feed("\r\n" + std::string(ReplyAssembler::kMaxReply + 10, 'x'));
    assembler.Feed("OK\r\n");
    EXPECT_FALSE(assembler.Complete());
    assembler.Feed("\r\nOK\r\n");
    EXPECT_TRUE(assembler.Complete());
}

TEST(ReplyAssemblerLimits, AFloodOfLineEndsTakesNoMemory) {
    ReplyAssembler assembler("AT");
    for (int i = 0; i < 100000; ++i) {
        assembler.Feed("\r\n");
    }
    assembler.Feed("OK\r\n");
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Reply(), "\r\nOK\r\n");
}

// ---- Input between replies -----------------------------------------------------------------

TEST(LooseLines, SplitsCompleteLinesAndKeepsThePartialOne) {
    std::string buffer = "\r\n^RSSI: 5\r\n\r\nOK\r\n\r\n+CMT";
    EXPECT_EQ(gprs::TakeLooseLines(buffer), (std::vector<std::string>{"^RSSI: 5", "OK"}));
    EXPECT_EQ(buffer, "+CMT");
}

}  // namespace
