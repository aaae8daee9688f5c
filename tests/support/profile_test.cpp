/*
 * Checks CProfile, which reads and writes key=value lines under [section] headings, against real
 * files in a temporary directory. Most tests are tables: a row gives the text stored under the
 * key, PlanWith or a short literal turns it into a file, and the test compares what the read or
 * write forms produce. RecordingProfile overrides the two const char* string methods and logs
 * their calls, which shows that the other forms tested with it pass through them. The last fixture
 * changes the process-wide locale and must put it back.
 */
#include "support/profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// These are plain pointers, so passing them selects the const char* overloads, called narrow here.
// A std::string section selects the other form, called wide. The choice matters because the two
// forms of ReadString have different size limits.
constexpr const char* kSection = "S";
constexpr const char* kKey = "K";

// Bytes of every kind a plan holds: GBK ("测试"), letters and digits.
std::string Pattern(std::size_t length) {
    // The literal is split after \xD4 because a hex escape takes every hex digit that follows, and
    // the letters A to F would be read as part of it.
    static const std::string kAlphabet =
        "\xB2\xE2\xCA\xD4"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // The alphabet is 66 bytes long, so byte 66 is \xB2 again. A shifted copy therefore
        // differs from the expected prefix.
        text.push_back(kAlphabet[i % kAlphabet.size()]);
    }
    return text;
}

// [S] with K=value, or without K when there is no value; [T] has a K of its own.
std::string PlanWith(const std::optional<std::string>& value) {
    std::string text = "[S]\r\nOTHER=1\r\n";
    if (value) {
        text += "K=" + *value + "\r\n";
    }
    // If a read ran on past the end of [S], a missing key would return "wrong section" instead of
    // nothing.
    return text + "[T]\r\nK=wrong section\r\n";
}

using harness::PrintTo;
using harness::RowName;
using harness::TempDirTest;

// TempDirTest already supplies the gtest base class, so only the parameter interface is added, not
// TestWithParam, which would bring in a second one.
template <typename Row>
class TableTest : public TempDirTest, public ::testing::WithParamInterface<Row> {};

// Sees every call of the const char* ReadString and WriteString, then does the real work.
class RecordingProfile : public CProfile {
public:
    struct Call {
        std::string section;
        std::string key;
        std::string value;
        bool operator==(const Call&) const = default;
    };

    using CProfile::CProfile;
    using CProfile::ReadString;
    using CProfile::WriteString;

    // The base class reads first, so the log holds the text the caller receives, after any cut.
    // The using declarations above keep the remaining overloads visible, which these overrides
    // would otherwise hide.
    bool ReadString(const char* section, const char* key, std::string* value) override {
        bool read = CProfile::ReadString(section, key, value);
        reads.push_back({section, key, *value});
        return read;
    }

    int WriteString(const char* section, const char* key, const char* value) override {
        // Logged before the real write, so a write that fails is recorded too.
        writes.push_back({section, key, value});
        return CProfile::WriteString(section, key, value);
    }

    std::vector<Call> reads;
    std::vector<Call> writes;
};

// gtest finds this through the argument's namespace, so it has to stay in the same one as
// RecordingProfile.
void PrintTo(const RecordingProfile::Call& call, std::ostream* out) {
    *out << "[" << call.section << "] " << call.key << "=\"" << call.value << "\"";
}

// ---- The file name: null, replacement, and no caching between calls ----

using ProfileFileTest = TempDirTest;

TEST_F(ProfileFileTest, NullFileNameIsEmptyAndReadsDefaults) {
    CProfile profile(nullptr);
    EXPECT_EQ(profile.FileName(), "");
    int number = 0;
    // ReadInt returns true even without a file. Only the value shows that nothing was found.
    EXPECT_TRUE(profile.ReadInt(kSection, kKey, &number));
    EXPECT_EQ(number, CProfile::kMissingInt);

    profile.SetFileName("other.ini");
    // The cast selects the const char* overload, since a bare nullptr could also convert to
    // std::string.
    EXPECT_TRUE(profile.SetFileName(static_cast<const char*>(nullptr)));
    EXPECT_EQ(profile.FileName(), "");
}

TEST_F(ProfileFileTest, SetFileNameRedirectsReads) {
    std::string first = WriteFile("a.ini", PlanWith("1"));
    std::string second = WriteFile("b.ini", PlanWith("2"));
    CProfile profile(first.c_str());
    int number = 0;
    profile.ReadInt(kSection, kKey, &number);
    EXPECT_EQ(number, 1);

    EXPECT_TRUE(profile.SetFileName(second));
    profile.ReadInt(kSection, kKey, &number);
    EXPECT_EQ(number, 2);

    EXPECT_TRUE(profile.SetFileName(first.c_str()));
    profile.ReadInt(kSection, kKey, &number);
    EXPECT_EQ(number, 1);
}

TEST_F(ProfileFileTest, EveryReadSeesTheFileAsItIsNow) {
    std::string path = WriteFile("plan.ini", PlanWith("first"));
    CProfile profile(path.c_str());
    std::string text;
    profile.ReadString(kSection, kKey, &text);
    EXPECT_EQ(text, "first");

    // The file changes behind the profile's back, and the same object must return the new text.
    WriteFile("plan.ini", PlanWith("second"));
    profile.ReadString(kSection, kKey, &text);
    EXPECT_EQ(text, "second");

    fs::remove(path);
    // With the file gone the output is cleared, so "second" does not linger from the read before.
    EXPECT_FALSE(profile.ReadString(kSection, kKey, &text));
    EXPECT_EQ(text, "");
}

TEST_F(ProfileFileTest, WriteCreatesTheFileOrReportsFailure) {
    std::string path = PathOf("new.ini");
    CProfile profile(path.c_str());
    EXPECT_NE(profile.WriteString(kSection, kKey, "\xB2\xE2\xCA\xD4"), 0);
    std::string text;
    EXPECT_TRUE(profile.ReadString(kSection, kKey, &text));
    EXPECT_EQ(text, "\xB2\xE2\xCA\xD4");

    // The parent folder does not exist and a write does not create it, so the result is 0, the
    // failure value.
    std::string unreachable = PathOf("no such folder/plan.ini");
    CProfile nowhere(unreachable.c_str());
    EXPECT_EQ(nowhere.WriteInt(kSection, kKey, 1), 0);
    EXPECT_FALSE(fs::exists(unreachable));
}

// ---- ReadString: results and the two size limits ----

struct StringRow {
    const char* name;
    std::optional<std::string> value;  // nullopt: the key is missing
    // Zero also stands for a false return, so an empty value and a missing key look the same to
    // the caller.
    std::size_t narrowLength;          // const char* form
    std::size_t wideLength;            // std::string form
};

using ReadStringTest = TableTest<StringRow>;

TEST_P(ReadStringTest, ReadsTheValueCutToTheFormsLimit) {
    const StringRow& row = GetParam();
    std::string path = WriteFile("plan.ini", PlanWith(row.value));
    CProfile profile(path.c_str());
    std::string whole = row.value.value_or("");

    // Starts with old text to show that the output is replaced even when the read returns false.
    std::string narrow = "stale";
    EXPECT_EQ(profile.ReadString(kSection, kKey, &narrow), row.narrowLength > 0);
    EXPECT_EQ(narrow, whole.substr(0, row.narrowLength));

    std::string wide = "stale";
    EXPECT_EQ(profile.ReadString(std::string(kSection), kKey, &wide), row.wideLength > 0);
    EXPECT_EQ(wide, whole.substr(0, row.wideLength));
}

// The lengths sit around both limits. 5999 bytes just fit the const char* form, 7000 are cut there
// but come back whole from the std::string form, and 12000 are cut by both, to 5999 and 9999.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadStringTest,
    ::testing::Values(StringRow{"MissingKey", std::nullopt, 0, 0},
                      StringRow{"EmptyValue", "", 0, 0}, StringRow{"Short", "AT+CSQ", 6, 6},
                      StringRow{"GbkBytesUnchanged", "\xB2\xE2\xCA\xD4", 4, 4},
                      StringRow{"NarrowLimitExactly", Pattern(5999), 5999, 5999},
                      StringRow{"Length7000", Pattern(7000), 5999, 7000},
                      StringRow{"Length12000", Pattern(12000), 5999, 9999}),
    RowName<StringRow>);

// ---- ReadStringBuffer: the 300-byte staging area and the caller's buffer size ----

struct BufferRow {
    const char* name;
    std::optional<std::size_t> valueLength;  // nullopt: the key is missing
    std::size_t bufferSize;
    // The smallest of the value's length, the buffer size less one for the terminator, and 299.
    // For 400 bytes into 1000 that is 299, for 260 into 260 it is 259, and for 10 into 1 it is 0.
    std::size_t expectedLength;
};

// It is not the terminator either, so any write into the guard area shows.
constexpr char kGuard = '\x7F';  // not a byte of Pattern
constexpr std::size_t kGuardBytes = 64;

using ReadStringBufferTest = TableTest<BufferRow>;

TEST_P(ReadStringBufferTest, CopiesATerminatedPrefixAndNothingPastTheBuffer) {
    const BufferRow& row = GetParam();
    std::optional<std::string> value;
    if (row.valueLength) {
        value = Pattern(*row.valueLength);
    }
    std::string path = WriteFile("plan.ini", PlanWith(value));
    CProfile profile(path.c_str());

    // The area is 64 bytes longer than the size passed to the profile, so an overrun lands in
    // memory the test owns and can inspect.
    std::vector<char> area(row.bufferSize + kGuardBytes, kGuard);
    EXPECT_TRUE(profile.ReadStringBuffer(kSection, kKey, area.data(), row.bufferSize));

    // Stops on a bad row, because the terminator checked below must lie inside the buffer.
    ASSERT_LT(row.expectedLength, row.bufferSize);
    // Built from a length and not from the terminator, so a terminator written too early shows up
    // as a difference.
    EXPECT_EQ(std::string(area.data(), row.expectedLength),
              value.value_or("").substr(0, row.expectedLength));
    EXPECT_EQ(area[row.expectedLength], '\0');
    for (std::size_t i = row.bufferSize; i < area.size(); ++i) {
        ASSERT_EQ(area[i], kGuard) << "byte " << i << " behind a buffer of " << row.bufferSize;
    }
}

// 259 and 260 bytes lie on either side of what a 260-byte buffer can hold, and 299 and 400 on
// either side of the staging limit. With 8000 bytes of room the result is still 299, so a larger
// buffer does not raise that limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadStringBufferTest,
    ::testing::Values(BufferRow{"MissingKeyClearsTheBuffer", std::nullopt, 260, 0},
                      BufferRow{"EmptyValue", 0, 260, 0}, BufferRow{"PlanTextFits", 259, 260, 259},
                      BufferRow{"OneOverTheBuffer", 260, 260, 259},
                      BufferRow{"Length7000IntoPlanText", 7000, 260, 259},
                      BufferRow{"StagingAreaWhole", 299, 1000, 299},
                      BufferRow{"CutToStagingArea", 400, 1000, 299},
                      BufferRow{"Length7000IntoLargeBuffer", 7000, 8000, 299},
                      BufferRow{"SizeOneGivesEmptyText", 10, 1, 0}),
    RowName<BufferRow>);

using ReadStringBufferEdgeTest = TempDirTest;

TEST_F(ReadStringBufferEdgeTest, SizeZeroWritesNothing) {
    std::string path = WriteFile("plan.ini", PlanWith("value"));
    CProfile profile(path.c_str());
    char area[16];
    std::memset(area, kGuard, sizeof area);
    // Not even a terminator fits in a size of zero, so the buffer stays untouched, yet the call
    // still returns true.
    EXPECT_TRUE(profile.ReadStringBuffer(kSection, kKey, area, 0));
    for (char byte : area) {
        ASSERT_EQ(byte, kGuard);
    }
}

TEST_F(ReadStringBufferEdgeTest, ArrayFormTakesTheArraysSize) {
    std::string path = WriteFile("plan.ini", PlanWith("0123456789"));
    CProfile profile(path.c_str());
    // Arrays of char need no padding between them, so guard begins at the byte right after text.
    struct {
        char text[8];
        char guard[8];
    } area;
    std::memset(&area, kGuard, sizeof area);
    EXPECT_TRUE(profile.ReadStringBuffer(kSection, kKey, area.text));
    // The size 8 comes from the array type, which leaves seven characters and the terminator.
    EXPECT_STREQ(area.text, "0123456");
    for (char byte : area.guard) {
        ASSERT_EQ(byte, kGuard);
    }
}

// ---- ReadInt: both forms, defaults for anything missing ----

struct IntRow {
    const char* name;
    std::optional<std::string> value;
    int expected;
};

using ReadIntTest = TableTest<IntRow>;

TEST_P(ReadIntTest, BothFormsReadTheValueOrTheMissingMark) {
    const IntRow& row = GetParam();
    std::string path = WriteFile("plan.ini", PlanWith(row.value));
    CProfile profile(path.c_str());

    // Starts at 1, a number that none of the rows stores, so an output left untouched does not
    // pass for a value that was read.
    int narrow = 1;
    EXPECT_TRUE(profile.ReadInt(kSection, kKey, &narrow));
    EXPECT_EQ(narrow, row.expected);

    int wide = 1;
    EXPECT_TRUE(profile.ReadInt(std::string(kSection), kKey, &wide));
    EXPECT_EQ(wide, row.expected);
}

// An empty value gives the same mark as a missing key, while a stored 0 is returned as 0.
INSTANTIATE_TEST_SUITE_P(Rows, ReadIntTest,
                         ::testing::Values(IntRow{"MissingKey", std::nullopt,
                                                  CProfile::kMissingInt},
                                           IntRow{"EmptyValue", "", CProfile::kMissingInt},
                                           IntRow{"Positive", "5000", 5000},
                                           IntRow{"Negative", "-7", -7}, IntRow{"Zero", "0", 0}),
                         RowName<IntRow>);

TEST_F(ProfileFileTest, ReadIntOnAMissingFileGivesTheMissingMark) {
    std::string path = PathOf("absent.ini");
    CProfile profile(path.c_str());
    int number = 1;
    EXPECT_TRUE(profile.ReadInt(kSection, kKey, &number));
    EXPECT_EQ(number, CProfile::kMissingInt);
}

// ---- ReadDouble (both forms) and ReadFloat ----

struct RealRow {
    const char* name;
    std::optional<std::string> value;
    double expected;
    // What the call returns. Unlike ReadInt, the real forms return false for a missing or empty
    // value, besides storing the missing mark.
    bool read;
};

using ReadRealTest = TableTest<RealRow>;

TEST_P(ReadRealTest, EveryFormReadsTheSameNumber) {
    const RealRow& row = GetParam();
    std::string path = WriteFile("plan.ini", PlanWith(row.value));
    CProfile profile(path.c_str());

    double narrow = 123.0;
    EXPECT_EQ(profile.ReadDouble(kSection, kKey, &narrow), row.read);
    EXPECT_DOUBLE_EQ(narrow, row.expected);

    double wide = 123.0;
    EXPECT_EQ(profile.ReadDouble(std::string(kSection), kKey, &wide), row.read);
    EXPECT_DOUBLE_EQ(wide, row.expected);

    float single = 123.0f;
    EXPECT_EQ(profile.ReadFloat(std::string(kSection), kKey, &single), row.read);
    EXPECT_FLOAT_EQ(single, static_cast<float>(row.expected));
}

// Text that does not start with a number gives 0.0 and still counts as read. Otherwise the number
// ends at the first character that cannot belong to it: "-0.5dB" gives -0.5 and "2,75" gives 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadRealTest,
    ::testing::Values(RealRow{"MissingKey", std::nullopt, CProfile::kMissingReal, false},
                      RealRow{"EmptyValue", "", CProfile::kMissingReal, false},
                      RealRow{"LettersOnly", "abc", 0.0, true},
                      RealRow{"Decimal", "2.75", 2.75, true},
                      RealRow{"AsWritten", "  1.50", 1.5, true},
                      RealRow{"Exponent", "1e3", 1000.0, true},
                      RealRow{"TrailingText", "-0.5dB", -0.5, true},
                      RealRow{"DecimalCommaStopsTheNumber", "2,75", 2.0, true},
                      // only 59 bytes are taken: one followed by 58 of the 70 zeros
                      RealRow{"CutTo59Bytes", "1" + std::string(70, '0'), 1e58, true}),
    RowName<RealRow>);

// ---- ReadPair and ReadRange: "%f,%f" and the open-ended forms ----

enum class PairForm { Pair, Range };

struct PairRow {
    const char* name;
    PairForm form;
    std::optional<std::string> value;
    float first;
    float second;
};

// Neither this value nor the next appears in a row's text, and they differ from each other, so a
// member left alone and a swap of the two can both be recognised.
constexpr float kFirstBefore = 22.0f;
constexpr float kSecondBefore = 11.0f;

using ReadPairTest = TableTest<PairRow>;

TEST_P(ReadPairTest, FillsWhatCanBeScannedAndLeavesTheRest) {
    const PairRow& row = GetParam();
    std::string path = WriteFile("plan.ini", PlanWith(row.value));
    CProfile profile(path.c_str());

    // The braces follow memory order, in which second comes before first.
    FloatPair pair{kSecondBefore, kFirstBefore};
    if (row.form == PairForm::Pair) {
        EXPECT_TRUE(profile.ReadPair(kSection, kKey, &pair));
    } else {
        EXPECT_TRUE(profile.ReadRange(std::string(kSection), kKey, &pair));
    }
    EXPECT_EQ(pair.first, row.first);
    EXPECT_EQ(pair.second, row.second);
}

// The comma must follow the first number directly: "1.5 ,2.5" stops at the blank and second keeps
// 11, while a blank after the comma is skipped. In a range, a leading comma sets first to -9999
// and a trailing one sets second to 9999, even in "x,", where first cannot be read and keeps 22. A
// lone comma counts as open below only, so second stays 11.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadPairTest,
    ::testing::Values(
        PairRow{"PairBoth", PairForm::Pair, "1.5,2.5", 1.5f, 2.5f},
        PairRow{"PairFirstOnly", PairForm::Pair, "1.5", 1.5f, kSecondBefore},
        PairRow{"PairBlankAfterComma", PairForm::Pair, "1.5, 2.5", 1.5f, 2.5f},
        PairRow{"PairBlankBeforeComma", PairForm::Pair, "1.5 ,2.5", 1.5f, kSecondBefore},
        PairRow{"PairAsWritten", PairForm::Pair, "  2.00,  1.00", 2.0f, 1.0f},
        PairRow{"PairFirstNotANumber", PairForm::Pair, "x,2", kFirstBefore, kSecondBefore},
        PairRow{"PairLeadingComma", PairForm::Pair, ",7", kFirstBefore, kSecondBefore},
        PairRow{"PairEmpty", PairForm::Pair, "", kFirstBefore, kSecondBefore},
        PairRow{"PairMissing", PairForm::Pair, std::nullopt, kFirstBefore, kSecondBefore},
        PairRow{"RangeBoth", PairForm::Range, "3,7", 3.0f, 7.0f},
        PairRow{"RangeNegative", PairForm::Range, "-5.5,-1", -5.5f, -1.0f},
        PairRow{"RangeOpenBelow", PairForm::Range, ",7", -9999.0f, 7.0f},
        PairRow{"RangeOpenAbove", PairForm::Range, "3,", 3.0f, 9999.0f},
        PairRow{"RangeLoneComma", PairForm::Range, ",", -9999.0f, kSecondBefore},
        PairRow{"RangeOpenBelowNotANumber", PairForm::Range, ",x", -9999.0f, kSecondBefore},
        PairRow{"RangeOpenAboveNotANumber", PairForm::Range, "x,", kFirstBefore, 9999.0f},
        PairRow{"RangeFirstOnly", PairForm::Range, "3", 3.0f, kSecondBefore},
        PairRow{"RangeMissing", PairForm::Range, std::nullopt, kFirstBefore, kSecondBefore}),
    RowName<PairRow>);

TEST(FloatPairLayout, SecondComesFirstInMemory) {
    FloatPair pair{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&pair);
    // Brace initialisers such as those in the pair tests depend on this order. Swapping the
    // members would still compile but would exchange their values.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&pair.second), bytes);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&pair.first), bytes + sizeof(float));
}

// ---- Writes: number formats, and every form reaching the const char* WriteString ----

struct WriteRow {
    const char* name;
    // Returns the write's own result, where nonzero means success.
    std::function<int(CProfile&)> write;
    std::string text;  // what reaches the file
};

using WriteTest = TableTest<WriteRow>;

TEST_P(WriteTest, WritesTheTextThroughTheOverridableForm) {
    const WriteRow& row = GetParam();
    // The key already has a value, so the write must replace it in place. Comparing the whole file
    // afterwards shows that no second K line was added.
    std::string path = WriteFile("plan.ini", "[S]\r\nK=old\r\n");
    RecordingProfile profile(path.c_str());

    EXPECT_NE(row.write(profile), 0);
    // Exactly one logged call means that a class overriding only the const char* form sees the
    // write once, already formatted as text.
    EXPECT_EQ(profile.writes, (std::vector<RecordingProfile::Call>{{kSection, kKey, row.text}}));
    EXPECT_EQ(harness::ReadFile(path), "[S]\r\nK=" + row.text + "\r\n");
}

// std::string copies of the two names, used to select the std::string overloads.
const std::string kS = kSection;
const std::string kK = kKey;

// Reals are written with two decimals and padded on the left to six characters: 1.5 becomes two
// blanks and 1.50. A longer number is not cut, so 123456.789 takes nine. WritePair puts its second
// argument first in the text, so 1 and 2 are written as 2.00, then 1.00.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteTest,
    ::testing::Values(
        WriteRow{"IntNarrow", [](CProfile& p) { return p.WriteInt(kSection, kKey, -42); }, "-42"},
        WriteRow{"IntWide", [](CProfile& p) { return p.WriteInt(kS, kK, 7); }, "7"},
        WriteRow{"IntLowest", [](CProfile& p) { return p.WriteInt(kSection, kKey, INT_MIN); },
                 "-2147483648"},
        WriteRow{"DoubleNarrow", [](CProfile& p) { return p.WriteDouble(kSection, kKey, 1.5); },
                 "  1.50"},
        WriteRow{"DoubleWide", [](CProfile& p) { return p.WriteDouble(kS, kK, -1.5); }, " -1.50"},
        WriteRow{"DoubleWiderThanSix",
                 [](CProfile& p) { return p.WriteDouble(kSection, kKey, 123456.789); },
                 "123456.79"},
        // 2.675 is 2.67499999... in binary; rounding must not add 0.005 first
        WriteRow{"DoubleRoundsTheBinaryValue",
                 [](CProfile& p) { return p.WriteDouble(kSection, kKey, 2.675); }, "  2.67"},
        WriteRow{"FloatNarrow", [](CProfile& p) { return p.WriteFloat(kSection, kKey, 0.1f); },
                 "  0.10"},
        WriteRow{"FloatWide", [](CProfile& p) { return p.WriteFloat(kS, kK, 3.14159f); }, "  3.14"},
        WriteRow{"PairNarrow", [](CProfile& p) { return p.WritePair(kSection, kKey, 1.0f, 2.0f); },
                 "  2.00,  1.00"},
        WriteRow{"PairWide", [](CProfile& p) { return p.WritePair(kS, kK, -0.5f, 10.25f); },
                 " 10.25, -0.50"},
        WriteRow{"StringNarrowStd",
                 [](CProfile& p) {
                     // Here only the value is a std::string. This mixed form must reach the same
                     // override as the others.
                     return p.WriteString(kSection, kKey, std::string("\xB2\xE2\xCA\xD4"));
                 },
                 "\xB2\xE2\xCA\xD4"},
        WriteRow{"StringWideCharPointer",
                 [](CProfile& p) { return p.WriteString(kS, kK, "AT+CSQ"); }, "AT+CSQ"},
        WriteRow{"StringWideStd",
                 [](CProfile& p) { return p.WriteString(kS, kK, std::string("1,1")); }, "1,1"}),
    RowName<WriteRow>);

using PairRoundTripTest = TempDirTest;

TEST_F(PairRoundTripTest, APairWrittenElementByElementReadsBackUnchanged) {
    std::string path = PathOf("plan.ini");
    CProfile profile(path.c_str());
    // In memory order again, so the first pair has second 1 and first 2. No number needs more than
    // two decimals, so none is rounded when written.
    const FloatPair pairs[] = {{1.0f, 2.0f}, {-3.5f, 0.25f}, {100.75f, -100.5f}};
    for (const FloatPair& written : pairs) {
        SCOPED_TRACE(testing::Message() << written.second << "," << written.first);
        // Passing second before first makes first come first in the text, which is the order
        // ReadPair expects. With the arguments exchanged, the pair would come back swapped.
        ASSERT_NE(profile.WritePair(kSection, kKey, written.second, written.first), 0);
        FloatPair read{};
        profile.ReadPair(kSection, kKey, &read);
        EXPECT_EQ(read.second, written.second);
        EXPECT_EQ(read.first, written.first);
    }
}

// ---- Reads that go through the overridable ReadString ----

struct DispatchRow {
    const char* name;
    std::function<void(CProfile&)> read;
};

using ReadDispatchTest = TableTest<DispatchRow>;

TEST_P(ReadDispatchTest, TheOverrideSeesTheRead) {
    // One value serves all the rows, since it is valid both as plain text and as a pair.
    std::string path = WriteFile("plan.ini", PlanWith("1.5,2.5"));
    RecordingProfile profile(path.c_str());
    GetParam().read(profile);
    // The log must hold a single read with the raw text, so each form fetches the value once and
    // does its copying or scanning afterwards.
    EXPECT_EQ(profile.reads, (std::vector<RecordingProfile::Call>{{kSection, kKey, "1.5,2.5"}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadDispatchTest,
                         ::testing::Values(DispatchRow{"StringBuffer",
                                                       [](CProfile& p) {
                                                           char text[32];
                                                           p.ReadStringBuffer(kSection, kKey, text,
                                                                              sizeof text);
                                                       }},
                                           DispatchRow{"StringBufferArray",
                                                       [](CProfile& p) {
                                                           char text[32];
                                                           p.ReadStringBuffer(kSection, kKey, text);
                                                       }},
                                           DispatchRow{"Pair",
                                                       [](CProfile& p) {
                                                           FloatPair pair{};
                                                           p.ReadPair(kSection, kKey, &pair);
                                                       }},
                                           DispatchRow{"Range",
                                                       [](CProfile& p) {
                                                           FloatPair pair{};
                                                           // The section is a std::string here, yet the read
                                                           // must still arrive at the const char* ReadString
                                                           // and so comes under its smaller size limit.
                                                           p.ReadRange(kS, kKey, &pair);
                                                       }}),
                         RowName<DispatchRow>);

// A 7000-byte value seen through ReadRange is the const char* form's 5999 bytes, so the
// trailing comma that would open the range above is cut off.
TEST_F(ProfileFileTest, RangeReadsWithTheNarrowLimit) {
    // 1 + 6997 + 2 makes 7000 bytes. After the cut "3" and 5998 blanks remain, so second keeps 11;
    // with the comma still there it would become 9999.
    std::string value = "3" + std::string(6997, ' ') + "1,";
    ASSERT_EQ(value.size(), 7000u);
    std::string path = WriteFile("plan.ini", PlanWith(value));
    CProfile profile(path.c_str());
    FloatPair pair{kSecondBefore, kFirstBefore};
    profile.ReadRange(kS, kKey, &pair);
    EXPECT_EQ(pair.first, 3.0f);
    EXPECT_EQ(pair.second, kSecondBefore);
}

// ---- Numbers ignore the process locale ----

class DecimalCommaLocaleTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A null name only queries the locale. The text returned may be overwritten by a later
        // setlocale call, so it is copied into a string.
        m_saved = std::setlocale(LC_ALL, nullptr);
        // The same locale goes by different spellings on different systems.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
            // A successful call has already switched the whole process. The second test makes sure
            // that the decimal comma really is in force.
            if (std::setlocale(LC_ALL, name) != nullptr &&
                std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                // Leaves with the comma locale active, which is the state the test body needs.
                return;
            }
        }
        // A locale may have been set and then failed the comma test, so the old one is restored
        // before skipping.
        std::setlocale(LC_ALL, m_saved.c_str());
        GTEST_SKIP() << "no German locale installed";
    }

    void TearDown() override {
        // The locale belongs to the whole process, so leaving it changed would affect the tests
        // that run afterwards. This also runs after a skip, when it changes nothing.
        std::setlocale(LC_ALL, m_saved.c_str());
        TempDirTest::TearDown();
    }

    std::string m_saved;
};

TEST_F(DecimalCommaLocaleTest, WritesAndReadsADecimalPoint) {
    // A reader that followed the locale would stop at the point and take 2.75 as 2. In P and R the
    // comma separates two numbers and must not be taken as a decimal sign.
    std::string path = WriteFile("plan.ini", "[S]\r\nD=2.75\r\nP=1.5,2.5\r\nR=,0.5\r\n");
    CProfile profile(path.c_str());

    double real = 0.0;
    EXPECT_TRUE(profile.ReadDouble(kSection, "D", &real));
    EXPECT_EQ(real, 2.75);
    float single = 0.0f;
    EXPECT_TRUE(profile.ReadFloat(kS, "D", &single));
    EXPECT_EQ(single, 2.75f);

    FloatPair pair{kSecondBefore, kFirstBefore};
    profile.ReadPair(kSection, "P", &pair);
    EXPECT_EQ(pair.first, 1.5f);
    EXPECT_EQ(pair.second, 2.5f);
    profile.ReadRange(kS, "R", &pair);
    // The range is open below, so first changes from the 1.5 of the previous read to -9999.
    EXPECT_EQ(pair.first, -9999.0f);
    EXPECT_EQ(pair.second, 0.5f);

    std::string text;
    ASSERT_NE(profile.WriteDouble(kSection, "W", 1.5), 0);
    profile.ReadString(kSection, "W", &text);
    // Written with two leading blanks, which the read drops.
    EXPECT_EQ(text, "1.50");
    ASSERT_NE(profile.WritePair(kSection, "W", 1.0f, 2.5f), 0);
    profile.ReadString(kSection, "W", &text);
    // Only the blanks at the front are dropped. Those after the comma belong to the value and
    // stay.
    EXPECT_EQ(text, "2.50,  1.00");
    ASSERT_NE(profile.WriteFloat(kSection, "W", 0.25f), 0);
    profile.ReadString(kSection, "W", &text);
    EXPECT_EQ(text, "0.25");
}

}  // namespace
