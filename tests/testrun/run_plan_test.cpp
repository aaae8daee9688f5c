/*
 * Checks the way from a plan file to the commands that are run. The path tests fix where the plan
 * is looked for, the open tests turn its run order into section numbers, and the command tests
 * read one section into a record, head first and tail second, before the text to send is composed
 * from it. Plans are written into a temporary folder. Output structures are mostly filled with 'Q'
 * first, so that a field the code fails to write cannot pass for an empty or zero one.
 */
#include "testrun/run_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testrun/plan_keys.h"
#include "tests/common/run_program.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGbkTest = "\xB2\xE2\xCA\xD4";  // "测试" in GBK

// A long value of GBK and ASCII bytes.
std::string Pattern(std::size_t length) {
    // Twenty bytes, repeated. The shorter pattern is always the start of the longer one, so a
    // value cut to 259 bytes must equal Pattern(259). There is no blank, comma or line break in
    // it, but there is an '=', so the rows also show that a value may contain the sign that ends
    // its key.
    static const std::string kAlphabet = std::string(kGbkTest) + "ATZ0123456789+=?";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kAlphabet[i % kAlphabet.size()]);
    }
    return text;
}

using harness::PrintTo;
using harness::RowName;

class PlanDirTest : public harness::TempDirTest {
protected:
    // Returns the path of the written file, which the command tests pass on to CProfile.
    std::string WritePlan(const std::string& bytes) const { return WriteFile("test.ini", bytes); }
};

// ---- Where the plan is found ----

class PlanPathTest : public PlanDirTest {
protected:
    void SetUp() override {
        PlanDirTest::SetUp();
        // The working directory belongs to the whole process, so the tests that change it must put
        // it back for those that follow.
        m_start = fs::current_path();
    }

    void TearDown() override {
        // The overload with an error code does not throw, so the base class's TearDown below runs
        // even if the folder cannot be entered.
        std::error_code ignored;
        // Goes back before the base class tears down, so that the process no longer stands in the
        // temporary folder by then.
        fs::current_path(m_start, ignored);
        PlanDirTest::TearDown();
    }

    fs::path m_start;
};

TEST_F(PlanPathTest, IsNextToTheProgramWhateverTheWorkingDirectory) {
    // On Linux this link names the running executable, which gives the expected folder
    // independently of the working directory.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const std::string expected = (program.parent_path() / "test.ini").string();
    // The starting folder, an unrelated one and the root: a path built from the working directory
    // would differ between them.
    for (const fs::path& folder : {m_start, m_dir.Path(), fs::path("/")}) {
        SCOPED_TRACE(folder.string());
        fs::current_path(folder);
        EXPECT_EQ(TestPlanPath(), expected);
    }
}

TEST_F(PlanPathTest, LoadTestPlanWithoutAPlanGivesAnEmptyRunOrder) {
    const std::string path = TestPlanPath();
    // With a real plan beside the test program the run order would not be empty, and the test must
    // not remove a file it did not write.
    if (fs::exists(path)) {
        GTEST_SKIP() << path << " exists; this case needs a program without a plan";
    }
    fs::current_path(m_dir.Path());
    // A decoy: reading it would give a count of 3 instead of 0.
    WritePlan("[Setting]\r\nCOMANDINDEX=1,2,3\r\n");  // in the working directory: not read

    RunIndexList list;
    // Makes the two checks on the list meaningful: the text is empty and the count 0 only if
    // LoadTestPlan sets them when there is no file.
    std::memset(&list, 'Q', sizeof list);
    std::unique_ptr<CProfile> profile = LoadTestPlan(list);
    ASSERT_NE(profile, nullptr);
    // The profile exists and carries the path even though there is no file behind it.
    EXPECT_EQ(profile->FileName(), path);
    EXPECT_STREQ(list.text, "");
    EXPECT_EQ(list.count, 0);
}

// Without /proc (hidden in a mount namespace of its own) the program cannot find its own
// folder: no plan is read, above all not the one in the working directory.
TEST_F(PlanPathTest, WithoutTheProgramsOwnPathNoPlanIsRead) {
    // unshare's arguments that run program in folder with an empty /proc.
    auto withoutProc = [](const std::string& folder, const std::string& program) {
        // Everything after "sh -c script" becomes the script's arguments: the second "sh" is $0,
        // the folder $1 and the program $2. The quotes in the script keep a path with blanks in
        // one piece. Private propagation keeps the tmpfs over /proc inside the new namespace, so
        // the rest of the system still sees its own /proc. exec replaces the shell, so the exit
        // status is that of the program.
        return std::vector<std::string>{
            "--mount", "--propagation",
            "private", "sh",
            "-c",      "mount -t tmpfs none /proc && cd \"$1\" && exec \"$2\"",
            "sh",      folder,
            program};
    };
#ifdef BRENKOR_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizers read their options and end their leak check through /proc";
#endif
    // A trial run with a program that does nothing tells a system that does not allow this from a
    // real failure of the probe.
    if (harness::RunProgram("unshare", withoutProc("/", "/bin/true")).status != 0) {
        GTEST_SKIP() << "needs root and unshare to hide /proc from a program";
    }
    WritePlan("[Setting]\r\nCOMANDINDEX=1,2,3\r\n");

    harness::ProgramRun hidden =
        harness::RunProgram("unshare", withoutProc(m_dir.Path().string(), PLAN_PATH_PROBE_BIN));
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    // An empty path and no commands, although the folder the probe runs in holds a plan with
    // three.
    EXPECT_EQ(hidden.out, "path=\ncount=0\n");

    // The counterpart with /proc in place: the same probe now finds its own folder, so the empty
    // path above comes from the hidden /proc and not from the probe itself.
    fs::current_path(m_dir.Path());
    harness::ProgramRun seen = harness::RunProgram(PLAN_PATH_PROBE_BIN, {});
    // A position of 0 means the output starts with this line. The count is left open, since a plan
    // may lie beside the probe.
    EXPECT_EQ(seen.out.find("path=" + fs::path(PLAN_PATH_PROBE_BIN).parent_path().string() +
                            "/test.ini\n"),
              0u)
        << seen.out;
}

// ---- Reading and parsing the run order ----

struct OpenRow {
    const char* name;
    std::optional<std::string> plan;  // nullopt: no file at all
    std::vector<std::int32_t> values;
};

class OpenTestPlanTest : public PlanDirTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenTestPlanTest, ReadsTheRunOrderOfThePlan) {
    const OpenRow& row = GetParam();
    std::string path = PathOf("test.ini");
    if (row.plan) {
        WritePlan(*row.plan);
    }

    RunIndexList list;
    // Without this fill the rows that expect no entries could pass on memory that happened to be
    // zero.
    std::memset(&list, 'Q', sizeof list);
    std::unique_ptr<CProfile> profile = OpenTestPlan(path, list);

    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->FileName(), path);
    // A closing zero must lie within the array, whatever the length of the value in the file.
    EXPECT_LT(std::strlen(list.text), kPlanTextSize);
    // ASSERT, because the count bounds the range read on the next line: a wrong one could lead
    // past the end of the values.
    ASSERT_EQ(list.count, static_cast<std::int32_t>(row.values.size()));
    EXPECT_EQ(std::vector<std::int32_t>(list.values, list.values + list.count), row.values);
}

// The run order names sections 1, 2 and 3 but only [1] is there: opening the plan gives the three
// numbers without asking whether their sections exist.
const char* const kExamplePlan =
    "[Setting]\r\n"
    "TITAL=Data card test\r\n"
    "COMANDINDEX=1,2,3\r\n"
    "DISP_TYPE=1\r\n"
    "LOOP_NUM=1\r\n"
    "OPEN_SWITCH_TIME=5000\r\n"
    "\r\n"
    "[1]\r\n"
    "DISCRIPTION=SIM card ready\r\n"
    "COMMANDTYPE=1\r\n"
    "TIMEOUT=3000\r\n"
    "ATCOMMAND=AT+CPIN?\r\n"
    "SETVALUE=\r\n"
    "RETURNVALUE=OK\r\n";

std::string RunOrder(const std::string& value) {
    return "[Setting]\r\nCOMANDINDEX=" + value + "\r\n";
}

// Both ends are included: Numbers(1, 3) is "1,2,3". Range below gives the same numbers as values.
std::string Numbers(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += (i > from ? "," : "") + std::to_string(i);
    }
    return text;
}

std::vector<std::int32_t> Range(int from, int to) {
    std::vector<std::int32_t> values;
    for (int i = from; i <= to; ++i) {
        values.push_back(i);
    }
    return values;
}

// The cut is by bytes and comes before the parsing: with 256 zeros the value has 260 bytes, the 9
// is lost, and "7,8" still parses as two entries. Numbers(1, 40) is only 110 bytes long, so there
// it is the limit of thirty entries that drops the rest, not the length.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenTestPlanTest,
    ::testing::Values(
        OpenRow{"ExamplePlan", kExamplePlan, {1, 2, 3}}, OpenRow{"NoFile", std::nullopt, {}},
        OpenRow{"NoRunOrderKey", "[Setting]\r\nTITAL=x\r\n", {}},
        OpenRow{"RunOrderInAnotherSection", "[1]\r\nCOMANDINDEX=1,2\r\n", {}},
        OpenRow{"EmptyRunOrder", RunOrder(""), {}},
        OpenRow{"BlanksAroundEntries", RunOrder(" 5, 7 "), {5, 7}},
        OpenRow{"SectionListedTwice", RunOrder("3,3"), {3, 3}},
        // 255 zeros and "7,89" are 259 bytes and fit; one more zero pushes the 9 out
        OpenRow{"RunOrderOf259Bytes", RunOrder(std::string(255, '0') + "7,89"), {7, 89}},
        OpenRow{"RunOrderCutTo259Bytes", RunOrder(std::string(256, '0') + "7,89"), {7, 8}},
        OpenRow{"FirstThirtyEntriesRun", RunOrder(Numbers(1, 40)), Range(1, 30)}),
    RowName<OpenRow>);

// ---- Section names ----

TEST(FormatSectionName, WritesTheNumberInDecimal) {
    struct Case {
        std::int32_t section;
        const char* name;
    };
    // The smallest value makes the longest name: "-2147483648" is 11 characters and needs 12 bytes
    // with its zero.
    const Case cases[] = {{0, "0"},
                          {7, "7"},
                          {12, "12"},
                          {-2, "-2"},
                          {std::numeric_limits<std::int32_t>::max(), "2147483647"},
                          {std::numeric_limits<std::int32_t>::min(), "-2147483648"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[kSectionNameSize];
        // With no zero in the buffer beforehand, the comparison ends in the right place only if
        // FormatSectionName writes one.
        std::memset(name, 'Q', sizeof name);
        FormatSectionName(c.section, name);
        EXPECT_STREQ(name, c.name);
    }
}

// ---- Reading one command into its record ----

const std::string kCommandPlan = std::string() +
                                 "[Setting]\r\n"
                                 "COMANDINDEX=1,2,3,-2,4\r\n"
                                 "[1]\r\n"
                                 "DISCRIPTION=" +
                                 kGbkTest +
                                 " SIM\r\n"
                                 "COMMANDTYPE=1\r\n"
                                 "TIMEOUT=3000\r\n"
                                 "ATCOMMAND=AT+CPIN?\r\n"
                                 "SETVALUE=\r\n"
                                 "RETURNVALUE=READY\r\n"
                                 "[2]\r\n"
                                 "DISCRIPTION=Signal quality\r\n"
                                 "COMMANDTYPE=2\r\n"
                                 "TIMEOUT=0\r\n"
                                 "ATCOMMAND=AT+CSQ\r\n"
                                 "[3]\r\n"
                                 "DISCRIPTION=Activate\r\n"
                                 "ATCOMMAND=AT+CGACT\r\n"
                                 "SETVALUE=1,1\r\n"
                                 "RETURNVALUE=" +
                                 kGbkTest +
                                 "\r\n"
                                 "[-2]\r\n"
                                 "COMMANDTYPE=7\r\n"
                                 "TIMEOUT=-1\r\n"
                                 "ATCOMMAND=AT\r\n"
                                 "[4]\r\n"
                                 "DISCRIPTION=" +
                                 Pattern(300) +
                                 "\r\n"
                                 "COMMANDTYPE=0\r\n"
                                 "TIMEOUT=100\r\n"
                                 "ATCOMMAND=" +
                                 Pattern(7000) +
                                 "\r\n"
                                 "SETVALUE=" +
                                 Pattern(260) +
                                 "\r\n"
                                 "RETURNVALUE=" +
                                 Pattern(259) + "\r\n";

// One section of kCommandPlan and the record expected from it; the texts are GBK bytes as they
// stand in the file.
struct CommandRow {
    const char* name;
    const char* section;
    std::string description;
    std::int32_t commandType;
    std::int32_t timeout;
    std::string atCommand;
    std::string setValue;
    std::string returnValue;
};

class ReadCommandTest : public PlanDirTest, public ::testing::WithParamInterface<CommandRow> {};

// Stands for the answer to an earlier command; reading a command must leave it alone.
constexpr const char* kStaleReply = "+CSQ: 20,99";

// A record as an earlier command might leave it: no field is empty or zero, so each expected ""
// must really be written. The reply is set after the fill, which would otherwise overwrite it.
CommandRecord StaleRecord() {
    CommandRecord record;
    std::memset(&record, 'Q', sizeof record);
    std::strcpy(record.reply, kStaleReply);
    return record;
}

TEST_P(ReadCommandTest, HeadThenTailFillTheRecord) {
    const CommandRow& row = GetParam();
    std::string path = WritePlan(kCommandPlan);
    CProfile profile(path.c_str());
    CommandRecord record = StaleRecord();
    // A copy to compare with, since the head must not touch the fields that the tail fills.
    const CommandRecord before = record;

    ReadCommandHead(profile, row.section, record);
    EXPECT_EQ(std::string(record.description), row.description);
    EXPECT_EQ(record.commandType, row.commandType);
    EXPECT_EQ(record.timeout, row.timeout);
    EXPECT_EQ(std::string(record.atCommand), row.atCommand);
    // the pass decides on atCommand before the argument and the expected reply are read
    EXPECT_EQ(std::memcmp(record.setValue, before.setValue, kPlanTextSize), 0);
    // Compared over the full size with memcmp, as these fields still hold only 'Q' and have no
    // zero to end a string.
    EXPECT_EQ(std::memcmp(record.returnValue, before.returnValue, kPlanTextSize), 0);

    ReadCommandTail(profile, row.section, record);
    EXPECT_EQ(std::string(record.setValue), row.setValue);
    EXPECT_EQ(std::string(record.returnValue), row.returnValue);
    // The tail must not disturb what the head has read, so the head's texts are checked a second
    // time.
    EXPECT_EQ(std::string(record.description), row.description);
    EXPECT_EQ(std::string(record.atCommand), row.atCommand);
    EXPECT_STREQ(record.reply, kStaleReply);
}

constexpr std::int32_t kMissing = CProfile::kMissingInt;

// Only a time-out written as 0 is replaced by the default. A missing one stays kMissing, and -1 is
// passed on as it is. A missing text becomes empty, as in section 2, which has neither SETVALUE
// nor RETURNVALUE. In section 4 the texts of 300, 7000 and 260 bytes all end up as the same first
// 259, and RETURNVALUE, with exactly 259, is kept whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadCommandTest,
    ::testing::Values(CommandRow{"Complete", "1", std::string(kGbkTest) + " SIM", 1, 3000,
                                 "AT+CPIN?", "", "READY"},
                      CommandRow{"TimeoutZeroBecomesDefault", "2", "Signal quality", 2,
                                 kDefaultTimeout, "AT+CSQ", "", ""},
                      CommandRow{"TypeAndTimeoutMissing", "3", "Activate", kMissing, kMissing,
                                 "AT+CGACT", "1,1", kGbkTest},
                      CommandRow{"NegativeSectionAndTimeout", "-2", "", 7, -1, "AT", "", ""},
                      CommandRow{"LongTextsCutTo259Bytes", "4", Pattern(259), 0, 100, Pattern(259),
                                 Pattern(259), Pattern(259)},
                      CommandRow{"SectionMissing", "99", "", kMissing, kMissing, "", "", ""}),
    RowName<CommandRow>);

using CommandFileTest = PlanDirTest;

// A plan that does not exist gives the same record as a section that does not: nothing throws, and
// the stale texts are overwritten.
TEST_F(CommandFileTest, MissingPlanReadsACommandWithAllKeysMissing) {
    CProfile profile(PathOf("absent.ini").c_str());
    CommandRecord record = StaleRecord();
    ReadCommandHead(profile, "1", record);
    ReadCommandTail(profile, "1", record);
    EXPECT_STREQ(record.description, "");
    EXPECT_EQ(record.commandType, kMissing);
    EXPECT_EQ(record.timeout, kMissing);
    EXPECT_STREQ(record.atCommand, "");
    EXPECT_STREQ(record.setValue, "");
    EXPECT_STREQ(record.returnValue, "");
}

// Logs the keys the command readers ask for, through the overridable const char* reads.
class KeyLog : public CProfile {
public:
    using CProfile::CProfile;
    using CProfile::ReadInt;
    using CProfile::ReadString;

    // Overriding one overload hides the others of that name, hence the using declarations above.
    // The key is logged before the base class reads it, so a key that is missing from the plan is
    // logged too.
    bool ReadString(const char* section, const char* key, std::string* value) override {
        keys.push_back(std::string(section) + "/" + key);
        return CProfile::ReadString(section, key, value);
    }

    bool ReadInt(const char* section, const char* key, int* value) override {
        keys.push_back(std::string(section) + "/" + key);
        return CProfile::ReadInt(section, key, value);
    }

    // In the order of the calls, as "section/key"; a key asked for twice would appear twice.
    std::vector<std::string> keys;
};

TEST_F(CommandFileTest, KeysAreReadInPlanOrder) {
    std::string path = WritePlan(kCommandPlan);
    KeyLog profile(path.c_str());
    CommandRecord record{};

    ReadCommandHead(profile, "3", record);
    // Section 3 has no COMMANDTYPE and no TIMEOUT, yet both are asked for. The whole list is
    // compared, so an extra, repeated or early read fails as well.
    EXPECT_EQ(profile.keys, (std::vector<std::string>{"3/DISCRIPTION", "3/COMMANDTYPE", "3/TIMEOUT",
                                                      "3/ATCOMMAND"}));
    // Leaves only the keys of the tail for the second comparison.
    profile.keys.clear();
    ReadCommandTail(profile, "3", record);
    EXPECT_EQ(profile.keys, (std::vector<std::string>{"3/SETVALUE", "3/RETURNVALUE"}));
}

// ---- The text that is sent ----

TEST(ComposeCommandText, JoinsCommandAndArgumentUncut) {
    struct Case {
        const char* name;
        std::string atCommand;
        std::string setValue;
        std::string text;
    };
    // The '=' appears only when there is an argument. In the last row the text has 259 + 1 + 259 =
    // 519 bytes and must come back in full, so any shortening is left to the caller.
    const Case cases[] = {
        {"CommandAlone", "AT+CSQ", "", "AT+CSQ"},
        {"WithArgument", "AT+CGACT", "1,1", "AT+CGACT=1,1"},
        {"GbkArgument", "AT+CPBW", kGbkTest, std::string("AT+CPBW=") + kGbkTest},
        {"LongerThanTheSendBuffer", Pattern(259), Pattern(259), Pattern(259) + "=" + Pattern(259)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRecord record{};
        // One byte more than the size copies the closing zero too; the longest text then takes 260
        // bytes.
        std::memcpy(record.atCommand, c.atCommand.c_str(), c.atCommand.size() + 1);
        std::memcpy(record.setValue, c.setValue.c_str(), c.setValue.size() + 1);
        EXPECT_EQ(ComposeCommandText(record), c.text);
    }
}

// ---- The process-wide command table ----

// No test of this program writes CommandTable, so it is as the process started.
TEST(CommandTable, HoldsTwoHundredZeroedSlots) {
    EXPECT_EQ(std::size(CommandTable), kCommandSlots);
    EXPECT_EQ(kCommandSlots, 200u);
    // Looking at the table as bytes covers every field, and any padding between them, without
    // naming one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(CommandTable);
    for (std::size_t i = 0; i < sizeof CommandTable; ++i) {
        // ASSERT stops at the first byte that is not zero; otherwise one used slot could fill the
        // output with failures.
        ASSERT_EQ(bytes[i], 0u) << "byte " << i;
    }
}

}  // namespace
