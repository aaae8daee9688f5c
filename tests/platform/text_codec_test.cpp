/*
 * Checks the conversion between code page 936 bytes and UTF-8 text in both directions, and the
 * test that tells UTF-8 from other bytes. Tables of named rows feed parameterised tests, one table
 * for pairs that convert both ways and one for each kind of odd input. When reading, valid UTF-8
 * passes through unchanged, other input is taken as code page 936, and what remains unreadable
 * becomes U+FFFD. When writing, whatever the code page cannot hold becomes a question mark.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/common/table_rows.h"

namespace platform {
namespace {

using harness::PrintTo;
using harness::RowName;

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kEmoji = "\xF0\x9F\x98\x80";    // U+1F600, not in code page 936

// Builds input long enough to cross the conversion buffer: 3000 copies of a four-byte text make
// 12000 bytes.
std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// ---- Strings both ways: code page 936 bytes and their UTF-8 form --------------------------

struct CodePageRow {
    const char* name;
    // Beyond plain ASCII these bytes must not form valid UTF-8, or reading would return them
    // unchanged.
    std::string gbk;
    std::string utf8;
};

class CodePage936 : public testing::TestWithParam<CodePageRow> {};

TEST_P(CodePage936, GbkBytesReadAsTheirCharacters) {
    EXPECT_EQ(BytesToUnicode(GetParam().gbk), GetParam().utf8);
}

TEST_P(CodePage936, CharactersWrittenAsGbkBytes) {
    EXPECT_EQ(UnicodeToBytes(GetParam().utf8), GetParam().gbk);
}

// Callers may pass text that is already UTF-8; converting it a second time would garble it.
TEST_P(CodePage936, Utf8StaysAsItIs) {
    EXPECT_EQ(BytesToUnicode(GetParam().utf8), GetParam().utf8);
}

// The s suffix keeps the text after a NUL, which a plain literal would lose. "\x80" and "5" are
// separate literals because the hex escape would otherwise swallow the digit. The trail byte rows
// have second bytes in the ASCII range, such as 0x5D, which must not be read as characters of
// their own.
const CodePageRow kCodePageRows[] = {
    {"Empty", "", ""},
    {"Ascii", "AT+CGMR\r\nOK [1];#=", "AT+CGMR\r\nOK [1];#="},
    {"NulKept", "a\0b"s, "a\0b"s},
    {"CeShi", "\xB2\xE2\xCA\xD4", "测试"},
    {"WangKa", "\xCD\xF8\xBF\xA8", "网卡"},
    {"SongTi", "\xCB\xCE\xCC\xE5", "宋体"},
    {"MixedWithAscii", "COM3 \xCD\xF8\xBF\xA8 OK", "COM3 网卡 OK"},
    {"EuroIs0x80", "\x80", "€"},
    {"EuroBeforeAscii",
     "\x80"
     "5",
     "€5"},
    {"PinyinLetter", "\xA8\xA6", "é"},
    {"Greek", "\xA6\xB8", "Ω"},
    {"TrailByteIsCloseBracket", "\xE0\x5D\xBC\xFE", "郵件"},
    {"TrailByteIsBackslash", "\x81\x5C", "乗"},
    {"TrailByteIsLetter", "\x81\x41\x81\x61", "丄乤"},
    {"LongerThanTheConversionBuffer", Repeat("\xB2\xE2\xCA\xD4", 3000), Repeat("测试", 3000)},
};

INSTANTIATE_TEST_SUITE_P(Strings, CodePage936, testing::ValuesIn(kCodePageRows),
                         RowName<CodePageRow>);

// ---- Bytes that are neither UTF-8 nor code page 936 ---------------------------------------

struct DecodeRow {
    const char* name;
    std::string bytes;
    std::string utf8;
};

class BytesToUnicodeOddBytes : public testing::TestWithParam<DecodeRow> {};

// A byte that cannot follow a lead byte is not consumed with it but read again by itself.
TEST_P(BytesToUnicodeOddBytes, ReplacesOnlyWhatCannotBeRead) {
    EXPECT_EQ(BytesToUnicode(GetParam().bytes), GetParam().utf8);
}

// B2 before the digit 0 gives one replacement and keeps the digit, as 0x30 is no trail byte. A1 40
// has a possible trail byte but no character, so the pair gives a single replacement. ED A0 80 is
// refused as UTF-8 and then read as the pair ED A0 followed by 80, the euro sign.
const DecodeRow kDecodeRows[] = {
    {"TruncatedDoubleByteAtEnd", "\xB2\xE2\xCA", "测" + kReplacement},
    {"LoneLeadByte", "\xB2", kReplacement},
    {"LeadByteBeforeDigitKeepsDigit",
     "\xB2"
     "0\xCA\xD4",
     kReplacement + "0试"},
    {"LeadByteBeforeLineEndKeepsLineEnd", "\xB2\r\n", kReplacement + "\r\n"},
    {"LeadByteBefore0x7FKeepsIt", "\x81\x7F", kReplacement + "\x7F"},
    {"FFBeforeLetterKeepsLetter",
     "\xFF"
     "A",
     kReplacement + "A"},
    {"FFBeforeDoubleByteKeepsIt", "\xFF\xB2\xE2", kReplacement + "测"},
    {"TwoFF", "\xFF\xFF", kReplacement + kReplacement},
    {"UnmappedDoubleByteIsOneCharacter",
     "\xA1\x40"
     "A",
     kReplacement + "A"},
    {"OverlongUtf8ReadAsGbk", "\xC0\xAF", "蜡"},
    {"SurrogateUtf8ReadAsGbk", "\xED\xA0\x80", "頎€"},
    {"PastUnicodeReadAsGbk", "\xF4\x90\x80\x80", "魫€€"},
    {"ValidUtf8WinsOverGbk", "\xC3\xA9", "é"},
    {"BadByteAfterTheConversionBuffer",
     Repeat("\xB2\xE2", 1500) + "\xFF"
                                "A",
     Repeat("测", 1500) + kReplacement + "A"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, BytesToUnicodeOddBytes, testing::ValuesIn(kDecodeRows),
                         RowName<DecodeRow>);

// ---- Characters code page 936 cannot hold -------------------------------------------------

struct EncodeRow {
    const char* name;
    std::string utf8;
    std::string bytes;
};

class UnicodeToBytesUnencodable : public testing::TestWithParam<EncodeRow> {};

// One question mark stands for a whole character, not for each of its bytes: the four-byte emoji
// gives "?".
TEST_P(UnicodeToBytesUnencodable, BecomesAQuestionMark) {
    EXPECT_EQ(UnicodeToBytes(GetParam().utf8), GetParam().bytes);
}

// A broken sequence also counts once: E6 B5 cut off at the end gives one question mark, and so do
// the three bytes of the surrogate ED A0 80.
const EncodeRow kEncodeRows[] = {
    {"Emoji", kEmoji, "?"},
    {"EmojiBetweenLetters", "a" + kEmoji + "b", "a?b"},
    {"EmojiBetweenChinese", "测" + kEmoji + "试", "\xB2\xE2?\xCA\xD4"},
    {"TwoEmoji", kEmoji + kEmoji, "??"},
    {"Thai", "กA", "?A"},
    {"Hangul", "한", "?"},
    {"EmojiAfterTheConversionBuffer", Repeat("测", 1500) + kEmoji + "A",
     Repeat("\xB2\xE2", 1500) + "?A"},
    // Not UTF-8 at all: each bad byte is one '?', the text after it is kept.
    {"BadLeadBeforeLetters",
     "\xE6"
     "AB",
     "?AB"},
    {"LoneContinuationByte",
     "\x80"
     "A",
     "?A"},
    {"FFByte",
     "\xFF"
     "A",
     "?A"},
    {"TruncatedAtEnd", "A\xE6\xB5", "A?"},
    {"Surrogate",
     "\xED\xA0\x80"
     "A",
     "?A"},
};

INSTANTIATE_TEST_SUITE_P(Strings, UnicodeToBytesUnencodable, testing::ValuesIn(kEncodeRows),
                         RowName<EncodeRow>);

// ---- Telling UTF-8 from other bytes -------------------------------------------------------

struct Utf8Row {
    const char* name;
    std::string bytes;
    bool valid;
};

class IsValidUtf8Test : public testing::TestWithParam<Utf8Row> {};

TEST_P(IsValidUtf8Test, Decides) {
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// The accepted rows touch the limits: ED 9F BF is U+D7FF, EE 80 80 is U+E000 and F4 8F BF BF is
// U+10FFFF. One step further, F4 90 80 80 would be U+110000 and is refused. Overlong forms are
// refused although they decode to a number: C0 AF would be 0x2F, which has to be written as one
// byte.
const Utf8Row kUtf8Rows[] = {
    {"Empty", "", true},
    {"Ascii", "AT\r\n", true},
    {"Nul", "a\0b"s, true},
    {"TwoByte", "\xC3\xA9", true},
    {"ThreeByte", "测试", true},
    {"FourByte", kEmoji, true},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", true},
    {"FirstAfterSurrogates", "\xEE\x80\x80", true},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", true},
    {"Gbk", "\xB2\xE2\xCA\xD4", false},
    {"LoneContinuation", "\x80", false},
    {"OverlongTwoByte", "\xC0\xAF", false},
    {"OverlongC1", "\xC1\xBF", false},
    {"OverlongThreeByte", "\xE0\x80\xAF", false},
    {"OverlongFourByte", "\xF0\x80\x80\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"LastSurrogate", "\xED\xBF\xBF", false},
    {"PastUnicode", "\xF4\x90\x80\x80", false},
    {"FiveByteLead", "\xF8\x88\x80\x80\x80", false},
    {"FE", "\xFE", false},
    {"TruncatedAtEnd", "\xE6\xB5", false},
    {"LeadBeforeAscii",
     "\xE6"
     "AB",
     false},
    {"TooFewContinuations",
     "\xF0\x9F\x98"
     "A",
     false},
};

INSTANTIATE_TEST_SUITE_P(Bytes, IsValidUtf8Test, testing::ValuesIn(kUtf8Rows), RowName<Utf8Row>);

}  // namespace
}  // namespace platform
