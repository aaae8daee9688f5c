/*
 * Checks how a pass is written as JSON and read back. Everything starts from samples::WholePass:
 * the export tests compare the text or its parsed form, and the reading tests give PassFromJson a
 * line as written or with something changed. One table lists lines that must be refused, with a
 * part of the expected reason, and another lists times that are tested in both directions. A reply
 * travels twice, as readable text and as hex of its bytes, and several tests depend on which of
 * the two the reader uses.
 */
#include "results/common/record_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "platform/text_codec.h"
#include "results/common/record_text.h"
#include "results/common/utc_time.h"
#include "tests/common/gbk_names.h"
#include "tests/common/table_rows.h"
#include "tests/results/sample_passes.h"

namespace results {
namespace {

using harness::PrintTo;
using Json = nlohmann::json;

// ---- The export object ---------------------------------------------------------------------

PassRecord OneCommandPass() {
    // Cuts the sample down to one card attribute and one command, so that the whole export can be
    // compared as a single string. The command left is the first, which has both a measurement and
    // a check.
    PassRecord pass = samples::WholePass();
    pass.card = {{kImeiAttribute, "860000000000001"}};
    pass.verdict = Verdict::kFail;
    pass.reason = "AT+CGMR";
    pass.commands.resize(1);
    pass.commands[0].outcome = Outcome::kFail;
    return pass;
}

TEST(PassJson, ExportHasExactlyTheAgreedShape) {
    // Compared as text and not as parsed JSON, because parsing would hide the order of the keys
    // and the form of numbers such as 10.0. The hex shows the bytes behind the reply: 0d0a, then
    // b2e2cad4 for the two GBK characters, 20 for the space, 4f4b for OK, and 0d0a again.
    EXPECT_EQ(PassToJson(OneCommandPass()),
              R"({"id":"00000000-0000-4000-8000-000000000001","station":"line-3","socket":2,)"
              R"("startedAt":"2026-12-15T09:30:00.123Z","endedAt":"2026-12-15T09:30:02.623Z",)"
              R"("durationMs":2500,"plan":{"path":"/opt/brenkor_test/test.ini","sha256":")" +
                  std::string(64, 'a') +
                  R"(","title":"EC122 网卡","dispType":1},"loop":{"index":2,"total":3},)"
                  R"("card":{"IMEI":"860000000000001"},"verdict":"FAIL","reason":"AT+CGMR",)"
                  R"("commands":[{"position":1,"section":"Version","description":"Check Version",)"
                  R"("commandType":1,"sent":"AT+CGMR","expected":"OK","reply":"\r\n测试 OK\r\n",)"
                  R"("replyHex":"0d0ab2e2cad4204f4b0d0a","outcome":"FAIL","attempts":1,)"
                  R"("elapsedMs":41,"measurement":{"name":"RSSI","value":17.25,"low":10.0,)"
                  R"("high":31.0,"unit":"asu","outcome":"PASS","reason":null},)"
                  R"("check":{"kind":"IMEI","value":"354237065082224","outcome":"PASS",)"
                  R"("reason":null}}]})");
}

// Tells two cases apart. Command 2 has no measuring keys, so the whole object is null; command 1
// has them but obtained nothing, so the object is there and only its value is null.
TEST(PassJson, ACommandWithoutMeasuringKeysHasNullsForThem) {
    PassRecord pass = samples::WholePass();
    Json object = Json::parse(PassToJson(pass));
    // at() throws when the key is absent. With operator[] a missing key would be created as null
    // and the check would pass.
    EXPECT_TRUE(object["commands"][2].at("measurement").is_null());
    EXPECT_TRUE(object["commands"][2].at("check").is_null());
    EXPECT_TRUE(object["commands"][1]["measurement"].at("value").is_null());
    EXPECT_TRUE(object["commands"][1]["check"].at("value").is_null());
}

// Without a loop or a reason the keys stay and hold null, whereas the commands key disappears
// altogether, so a reader can tell commands left out from a pass that ran none.
TEST(PassJson, WithoutCommandsHasNoCommandsAndNullsForNoLoopOrReason) {
    PassRecord pass = samples::WholePass();
    pass.loop.reset();
    Json object = Json::parse(PassToJson(pass, false));
    EXPECT_FALSE(object.contains("commands"));
    EXPECT_TRUE(object.at("loop").is_null());
    EXPECT_TRUE(object.at("reason").is_null());
}

TEST(PassJson, RepliesAreShownAsUnicodeBesideTheirBytes) {
    PassRecord pass = samples::WholePass();
    EXPECT_EQ(PassToFallbackLine(pass), PassToJson(pass)) << "a kept pass is written as exported";
    Json exported = Json::parse(PassToJson(pass));
    for (std::size_t i = 0; i < pass.commands.size(); ++i) {
        const std::string& reply = pass.commands[i].reply;
        EXPECT_EQ(exported["commands"][i]["reply"], platform::BytesToUnicode(reply));
    }
    // This reply contains 00, ff and 80, which the shown text cannot be relied on to give back;
    // the hex keeps every byte.
    EXPECT_EQ(exported["commands"][1]["replyHex"], "00ff800d0a4f4b0d0a");
    // An empty reply is an empty string, not null.
    EXPECT_EQ(exported["commands"][2]["replyHex"], "");
}

TEST(PassJson, TextsThatAreNotTextAreWrittenByTheOneRule) {
    PassRecord pass = samples::WholePass();
    // GBK bytes in the middle of an otherwise plain path.
    pass.plan.path = "/opt/" + harness::kCeShi + "/test.ini";
    // The literal is split because an octal escape takes up to three digits and would swallow the
    // zeros after it. The length of 8 is given since a constructor without it would stop at the
    // zero byte.
    pass.card["ICCID"] = std::string(
        "8986\0"
        "001",
        8);
    Json exported = Json::parse(PassToJson(pass));
    // One bad sequence turns the whole value into hex, including the readable parts: 2f6f70742f is
    // /opt/ and the end is /test.ini.
    EXPECT_EQ(exported["plan"]["path"],
              "\\x2f6f70742f" + ToHex(harness::kCeShi) + "2f746573742e696e69");
    EXPECT_EQ(exported["card"]["ICCID"], "\\x3839383600303031");
    Result<PassRecord> back = PassFromJson(PassToJson(pass));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, pass);
}

// ---- Back from a line ----------------------------------------------------------------------

TEST(PassJson, AFallbackLineComesBackByteForByte) {
    // Two records are sent through, one with all its commands and one cut to a single command, and
    // both must come back equal in full.
    PassRecord pass = samples::WholePass();
    pass.reason = "stopped";
    for (PassRecord record : {pass, OneCommandPass()}) {
        Result<PassRecord> back = PassFromJson(PassToFallbackLine(record));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, record);
    }
}

TEST(PassJson, AnExportWithoutReplyBytesReadsItsRepliesAsShown) {
    PassRecord pass = samples::WholePass();
    Json object = Json::parse(PassToJson(pass));
    for (Json& command : object["commands"]) {
        command.erase("replyHex");  // as exports were written before they carried the bytes
    }
    Result<PassRecord> back = PassFromJson(object.dump());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->commands[0].reply, "\r\n测试 OK\r\n");
    // The original bytes cannot be recovered from the shown text, so the expected pass takes the
    // Unicode form of its replies too before the two are compared.
    for (std::size_t i = 0; i < pass.commands.size(); ++i) {
        pass.commands[i].reply = platform::BytesToUnicode(pass.commands[i].reply);
    }
    EXPECT_EQ(*back, pass);
}

// Ids compare as text, so one pass written in two letter cases would otherwise look like two.
TEST(PassJson, AnUpperCaseIdIsReadInLowerCase) {
    Json object = Json::parse(PassToFallbackLine(samples::WholePass()));
    object["id"] = "ABCDEF00-0000-4000-8000-00000000000A";
    Result<PassRecord> back = PassFromJson(object.dump());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->id, "abcdef00-0000-4000-8000-00000000000a");
}

// A reason leads with the path to the field. The index in it counts from 0, while the position
// field of a command counts from 1, so position 0 of the first command is reported under
// "commands"[0].
struct BadLineRow {
    const char* name;
    std::string line;
    const char* reason;  // a part of the reason given
};

// A good fallback line with one change.
std::string Changed(void (*change)(Json&)) {
    // The parameter is a plain function pointer, so the lambdas in the table cannot capture
    // anything. Parsing and dumping also sorts the keys by name, so these lines do not have the
    // order in which they were first written.
    Json object = Json::parse(PassToFallbackLine(samples::WholePass()));
    change(object);
    return object.dump();
}

class BadLine : public testing::TestWithParam<BadLineRow> {};

TEST_P(BadLine, IsRefusedWithAReason) {
    Result<PassRecord> read = PassFromJson(GetParam().line);
    // Ends the test if the line was accepted, as there is no error to look at then.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, StoreError::Kind::kBadInput);
    EXPECT_NE(read.error().message.find(GetParam().reason), std::string::npos)
        << read.error().message;
}

// The rows are built before main starts, and those that use Changed already run the writer at that
// point. DeeplyNested is valid JSON 100000 levels deep, so it must be refused for not being an
// object, without the parser running out of stack. HugeSocket is 2^64 - 1, which no signed 64-bit
// integer can hold and which must not wrap to -1.
const BadLineRow kBadLines[] = {
    {"Empty", "", "not valid JSON"},
    {"CutShort", PassToFallbackLine(samples::WholePass()).substr(0, 150), "not valid JSON"},
    {"NotAnObject", "[1, 2]", "not a JSON object"},
    {"InvalidUtf8", "{\"id\": \"\xFF\"}", "not valid JSON"},
    {"DeeplyNested", std::string(100000, '[') + std::string(100000, ']'), "not a JSON object"},
    {"MissingId", Changed([](Json& o) { o.erase("id"); }), "\"id\" is missing"},
    {"IdNotAUuid", Changed([](Json& o) { o["id"] = "pass-1"; }), "\"id\" must be a UUID"},
    {"IdANumber", Changed([](Json& o) { o["id"] = 7; }), "\"id\" must be a string"},
    {"BadVerdict", Changed([](Json& o) { o["verdict"] = "OK"; }), "\"verdict\" must be PASS"},
    {"NoSuchDay", Changed([](Json& o) { o["startedAt"] = "2026-02-30T09:30:00.000Z"; }),
     "\"startedAt\" must be a UTC time"},
    {"LocalTime", Changed([](Json& o) { o["endedAt"] = "2026-12-15 09:30:00"; }),
     "\"endedAt\" must be a UTC time"},
    {"SocketAsText", Changed([](Json& o) { o["socket"] = "2"; }), "\"socket\" must be a whole"},
    {"FractionalDuration", Changed([](Json& o) { o["durationMs"] = 1.5; }),
     "\"durationMs\" must be a whole"},
    {"NegativeDuration", Changed([](Json& o) { o["durationMs"] = -1; }),
     "\"durationMs\" must be a whole"},
    {"HugeSocket", Changed([](Json& o) { o["socket"] = 18446744073709551615ull; }),
     "\"socket\" must be a whole"},
    {"PlanNotAnObject", Changed([](Json& o) { o["plan"] = "test.ini"; }),
     "\"plan\" must be an object"},
    {"ShortSha", Changed([](Json& o) { o["plan"]["sha256"] = "abc"; }),
     "\"plan\": \"sha256\" must be 64 hex"},
    {"LoopAsNumber", Changed([](Json& o) { o["loop"] = 2; }), "\"loop\" must be an object"},
    {"CardValueNumber", Changed([](Json& o) { o["card"]["IMEI"] = 860000000000001; }),
     "\"card\" values must be strings"},
    {"ReasonNumber", Changed([](Json& o) { o["reason"] = 1; }), "\"reason\" must be a string"},
    {"CommandsObject", Changed([](Json& o) { o["commands"] = Json::object(); }),
     "\"commands\" must be an array"},
    {"CommandNotObject", Changed([](Json& o) { o["commands"][1] = "AT"; }),
     "\"commands\"[1]: must be an object"},
    {"PositionZero", Changed([](Json& o) { o["commands"][0]["position"] = 0; }),
     "\"commands\"[0]: \"position\" must be a whole number from 1"},
    {"BadOutcome", Changed([](Json& o) { o["commands"][2]["outcome"] = "pass"; }),
     "\"commands\"[2]: \"outcome\" must be PASS"},
    {"PathMarkedButNotHex", Changed([](Json& o) { o["plan"]["path"] = "\\x2f6"; }),
     "\"plan\": \"path\" begins with \\x but is not followed by pairs of hex digits"},
    {"CardValueMarkedButNotHex", Changed([](Json& o) { o["card"]["IMEI"] = "\\xzz"; }),
     "\"card\" begins with \\x"},
    {"ReplyHexNotHex", Changed([](Json& o) { o["commands"][0]["replyHex"] = "0g"; }),
     "\"replyHex\" must be a string of hex digit pairs"},
    {"ReplyHexOdd", Changed([](Json& o) { o["commands"][0]["replyHex"] = "abc"; }),
     "\"replyHex\" must be"},
    {"MeasurementAList", Changed([](Json& o) { o["commands"][0]["measurement"] = Json::array(); }),
     "\"commands\"[0]: \"measurement\" must be an object or null"},
    {"MeasurementWithoutName",
     Changed([](Json& o) { o["commands"][0]["measurement"].erase("name"); }),
     "\"commands\"[0]: \"measurement\": \"name\" is missing"},
    {"MeasuredValueAsText",
     Changed([](Json& o) { o["commands"][0]["measurement"]["value"] = "17"; }),
     "\"commands\"[0]: \"measurement\": \"value\" must be a number or null"},
    {"MeasuredOutcomeNone",
     Changed([](Json& o) { o["commands"][0]["measurement"]["outcome"] = "NONE"; }),
     "\"commands\"[0]: \"measurement\": \"outcome\" must be PASS or FAIL, not \"NONE\""},
    {"CheckOfAnUnknownKind", Changed([](Json& o) { o["commands"][0]["check"]["kind"] = "MEID"; }),
     "\"commands\"[0]: \"check\": \"kind\" must be IMEI or ICCID, not \"MEID\""},
    {"CheckedValueANumber",
     Changed([](Json& o) { o["commands"][0]["check"]["value"] = 354237065082224; }),
     "\"commands\"[0]: \"check\": \"value\" must be a string or null"},
    {"NoReplyAtAll", Changed([](Json& o) {
         // Both forms have to go: with only replyHex missing the line is accepted and the reply is
         // taken from the text.
         o["commands"][0].erase("replyHex");
         o["commands"][0].erase("reply");
     }),
     "\"reply\" is missing"},
};

INSTANTIATE_TEST_SUITE_P(Lines, BadLine, testing::ValuesIn(kBadLines),
                         harness::RowName<BadLineRow>);

// ---- Times ---------------------------------------------------------------------------------

struct TimeRow {
    const char* name;
    // Signed, since times before 1970 are negative.
    std::int64_t ms;
    const char* text;
};

class UtcTime : public testing::TestWithParam<TimeRow> {};

TEST_P(UtcTime, IsWrittenWithMilliseconds) {
    EXPECT_EQ(IsoUtc(GetParam().ms), GetParam().text);
}

// Only startedAt is replaced, so the line no longer agrees with its endedAt and durationMs; the
// reader takes each field as it stands and does not compare them.
TEST_P(UtcTime, ComesBackFromALine) {
    Json object = Json::parse(PassToFallbackLine(samples::WholePass()));
    object["startedAt"] = GetParam().text;
    Result<PassRecord> back = PassFromJson(object.dump());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->startedAtMs, GetParam().ms);
}

// -1 must round down to the second before the epoch and leave 999 ms; rounding towards zero would
// leave a negative fraction. One millisecond after the leap day row it is 1 March 2028.
const TimeRow kTimes[] = {
    {"Epoch", 0, "1970-01-01T00:00:00.000Z"},
    {"BeforeTheEpoch", -1, "1969-12-31T23:59:59.999Z"},
    {"Example", samples::kStartMs, "2026-12-15T09:30:00.123Z"},
    {"LeapDayLastMs", 1835481599999, "2028-02-29T23:59:59.999Z"},
};

INSTANTIATE_TEST_SUITE_P(Times, UtcTime, testing::ValuesIn(kTimes), harness::RowName<TimeRow>);

// The sample starts at .123 of a second. The digits are a decimal fraction, so .1 means 100 ms and
// not 1 ms, which is 23 less, and no digits at all mean 0, which is 123 less.
TEST(UtcTimeText, FewerDigitsOfASecondOrNoneAreRead) {
    Json object = Json::parse(PassToFallbackLine(samples::WholePass()));
    object["startedAt"] = "2026-12-15T09:30:00.1Z";
    object["endedAt"] = "2026-12-15T09:30:00Z";
    Result<PassRecord> back = PassFromJson(object.dump());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->startedAtMs, samples::kStartMs - 23);
    EXPECT_EQ(back->endedAtMs, samples::kStartMs - 123);
}

}  // namespace
}  // namespace results
