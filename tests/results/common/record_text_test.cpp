// The one rule for values that may not be text: what is written, and that it reads back.
#include "results/common/record_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/gbk_names.h"
#include "tests/common/table_rows.h"

namespace results {
namespace {

using harness::PrintTo;
using harness::RowName;

struct TextRow {
    const char* name;
    std::string bytes;
    std::string written;
};

class RecordTextTest : public testing::TestWithParam<TextRow> {};

// Both readers must agree on whatever the writer produces; they differ only on a broken mark,
// tested further down.
TEST_P(RecordTextTest, IsWrittenAsTextAndReadsBackByteForByte) {
    const TextRow& row = GetParam();
    EXPECT_EQ(RecordText(row.bytes), row.written);
    EXPECT_EQ(RecordBytes(row.written), row.bytes);
    EXPECT_EQ(RecordBytesOrText(row.written), row.bytes);
}

// TextThatLooksWritten is valid text but begins with the mark, so it is written as hex itself;
// left alone it would read back as the letter A. CutInACharacter ends after two bytes of a
// three-byte character, and Surrogate encodes a code point that UTF-8 forbids.
const TextRow kTextRows[] = {
    {"Empty", "", ""},
    {"Ascii", "/opt/brenkor_test/test.ini", "/opt/brenkor_test/test.ini"},
    {"Utf8Chinese", "测试", "测试"},
    {"Gbk", harness::kCeShi, "\\xb2e2cad4"},
    {"Nul",
     std::string("89\0"
                 "86",
                 5),
     "\\x3839003836"},
    {"TextThatLooksWritten", "\\x41", "\\x5c783431"},
    {"CutInACharacter", "ok\xe6\xb5", "\\x6f6be6b5"},
    {"Surrogate", "\xed\xa0\x80", "\\xeda080"},
};
INSTANTIATE_TEST_SUITE_P(Values, RecordTextTest, testing::ValuesIn(kTextRows), RowName<TextRow>);

TEST(RecordText, AMarkNotFollowedByHexPairsIsNoValue) {
    // An odd number of digits, letters that are not hex, and a space after a good pair.
    for (const char* text : {"\\x4", "\\xzz", "\\x41 "}) {
        EXPECT_FALSE(RecordBytes(text)) << text;
        EXPECT_EQ(RecordBytesOrText(text), text) << "read as the text it is";
    }
    // The writer leaves an empty value empty, so this form is only read, never written.
    EXPECT_EQ(RecordBytes("\\x"), "") << "no bytes at all";
}

}  // namespace
}  // namespace results
