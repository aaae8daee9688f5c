/*
 * Feeds small INI texts to the scanner, the lookups, the listings, the in-memory edit and the
 * integer reader, and compares the results with literal expectations. Tables drive much of it: a
 * row struct holds the input and the expected result, a TEST_P body reads one row through
 * GetParam, and INSTANTIATE_TEST_SUITE_P makes a separate test of each row. FindIniValue is the
 * yardstick for its neighbours: IniIndex has to give the same answers, and text edited by
 * IniWithValue is read back through it. GBK names recur because the second byte of a character can
 * look like a bracket or a letter.
 */
#include "platform/ini_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/gbk_names.h"
#include "tests/common/table_rows.h"

namespace platform {
namespace {

using namespace harness;
using namespace std::string_literals;

// Code page 936 bytes whose trail byte is a character of INI syntax or a letter.
const std::string kLai = "\xE0\x5B";    // 郲: its trail byte is '['
// This and kDai share the lead byte 0x81 and differ only in the trail byte, 0x41 against 0x61,
// which is the ASCII case bit 0x20. A comparison that folded case byte by byte would take the two
// characters for one name; the GbkTrailByteCaseMatters row catches that.
const std::string kShang = "\x81\x41";  // 丄: its trail byte is 'A'
const std::string kDai = "\x81\x61";    // 乤: its trail byte is 'a'

// ---- Splitting the text into lines --------------------------------------------------------

struct LinesRow {
    const char* name;
    std::string text;
    // The text of each line without its line end, and without the BOM for the first one.
    std::vector<std::string> lines;
};

class IniScannerLines : public testing::TestWithParam<LinesRow> {};

// Besides the text of the lines, this checks that they tile the input: each one begins where the
// one before said the next would, so no byte is skipped or read twice. For "a\r\r\nb" the begin,
// end and next offsets run 0, 1, 2, then 2, 2, 4, then 4, 5, 5.
TEST_P(IniScannerLines, SplitsAtEveryKindOfLineEnd) {
    const LinesRow& row = GetParam();
    IniScanner scanner(row.text);
    IniLine line;
    std::vector<std::string> got;
    // A leading BOM belongs to no line, so the first line has to begin right after it.
    std::size_t expectedBegin = row.text.starts_with(kBom) ? kBom.size() : 0;
    while (scanner.Next(line)) {
        EXPECT_EQ(line.begin, expectedBegin) << "line " << got.size();
        // These two stop the test on failure, because an end before the begin would make the
        // unsigned length in substr below wrap to a huge count.
        ASSERT_LE(line.begin, line.end);
        ASSERT_LE(line.end, line.next);
        got.push_back(row.text.substr(line.begin, line.end - line.begin));
        expectedBegin = line.next;
    }
    EXPECT_EQ(got, row.lines);
    // The last line's next offset has to reach the end of the text. With an empty text the loop
    // never runs and both sides are 0.
    EXPECT_EQ(expectedBegin, row.text.size());
}

// A line end closes a line but opens none after it: "\r\n" alone is one empty line, and an empty
// text has no lines. The NUL row needs the s suffix on its literals, since a std::string built
// from a plain char pointer would stop at the first zero byte.
const LinesRow kLinesRows[] = {
    {"Empty", "", {}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"Lf", "a\nb\n", {"a", "b"}},
    {"LoneCr", "a\rb\r", {"a", "b"}},
    {"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"CrBeforeCrLfIsAnEmptyLine", "a\r\r\nb", {"a", "", "b"}},
    {"LfCrIsTwoLineEnds", "a\n\rb", {"a", "", "b"}},
    {"NoFinalLineEnd", "[s]\r\nk=v", {"[s]", "k=v"}},
    {"OnlyALineEnd", "\r\n", {""}},
    {"BomSkipped", kBom + "[s]\r\nk=v", {"[s]", "k=v"}},
    {"NulIsAnOrdinaryByte", "a\0b\nc"s, {"a\0b"s, "c"}},
};

// gtest requires the generated names to be unique within one instantiation and free of blanks and
// punctuation, which is why rows are named like identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, IniScannerLines, testing::ValuesIn(kLinesRows), RowName<LinesRow>);

// ---- What a line is -----------------------------------------------------------------------

struct KindRow {
    const char* name;
    std::string line;
    IniLine::Kind kind;
    // The name without brackets and outer blanks; empty for a line of kind Other.
    std::string lineName;
    std::string value;
};

class IniScannerKinds : public testing::TestWithParam<KindRow> {};

// Each row's text is a single line, so one call of Next is enough. The value is checked as the
// scanner leaves it: outer blanks are off but quotes are still there. Taking the quotes off
// belongs to the lookup, as DoubleQuotesRemoved in kLookupRows shows.
TEST_P(IniScannerKinds, ClassifiesTheLine) {
    const KindRow& row = GetParam();
    IniScanner scanner(row.line);
    IniLine line;
    ASSERT_TRUE(scanner.Next(line));
    EXPECT_EQ(line.kind, row.kind);
    EXPECT_EQ(line.name, row.lineName);
    EXPECT_EQ(line.value, row.value);
}

// A ';' makes a comment only as the first character after blanks, while '#' is an ordinary byte of
// a key name. A section name ends at the first ']' that is a character of its own. Around kLai the
// bytes are 5B E0 5B 5D: E0 5B is one character, so only the final 5D closes the name.
const KindRow kKindRows[] = {
    {"Section", "[Main]", IniLine::Kind::Section, "Main", ""},
    {"SectionBlanksInside", " \t[ \tMain \t] ", IniLine::Kind::Section, "Main", ""},
    {"SectionTextAfterBracketIgnored", "[Main] x=1 ; y", IniLine::Kind::Section, "Main", ""},
    {"SectionSecondBracketIgnored", "[Main]]", IniLine::Kind::Section, "Main", ""},
    {"Key", "k=v", IniLine::Kind::Key, "k", "v"},
    {"KeyBlanksAround", " \tk \t= \tv w \t", IniLine::Kind::Key, "k", "v w"},
    {"KeyQuotesKept", "k=\" v \"", IniLine::Kind::Key, "k", "\" v \""},
    {"KeyValueWithEquals", "k=a=b", IniLine::Kind::Key, "k", "a=b"},
    {"KeyHash", "#k=v", IniLine::Kind::Key, "#k", "v"},
    {"Comment", ";k=v", IniLine::Kind::Other, "", ""},
    {"CommentAfterBlanks", " \t;[s]", IniLine::Kind::Other, "", ""},
    {"NoEquals", "just text", IniLine::Kind::Other, "", ""},
    {"Blank", " \t ", IniLine::Kind::Other, "", ""},
    {"GbkSectionWithBracketTrailByte", "[" + kYouJian + "]", IniLine::Kind::Section, kYouJian, ""},
    {"GbkSectionWithOpenBracketTrailByte", "[" + kLai + "]", IniLine::Kind::Section, kLai, ""},
    {"GbkKeyWithBracketTrailByte", kYouJian + "=" + kYouJian, IniLine::Kind::Key, kYouJian,
     kYouJian},
};

INSTANTIATE_TEST_SUITE_P(Lines, IniScannerKinds, testing::ValuesIn(kKindRows), RowName<KindRow>);

// ---- Finding a key's value ----------------------------------------------------------------

struct LookupRow {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    // nullopt means that the key was not found, which is distinct from an empty string, the value
    // of a key written as "k=".
    std::optional<std::string> expected;
};

class FindIniValueTest : public testing::TestWithParam<LookupRow> {};

TEST_P(FindIniValueTest, FindsTheValue) {
    const LookupRow& row = GetParam();
    std::optional<std::string_view> got = FindIniValue(row.text, row.section, row.key);
    // An optional view is compared with an optional string here: they are equal when both are
    // empty or when both hold the same bytes, NULs included.
    EXPECT_EQ(got, row.expected);
}

TEST_P(FindIniValueTest, IndexFindsTheSameValue) {
    const LookupRow& row = GetParam();
    IniIndex index(row.text);
    EXPECT_EQ(index.Find(row.section, row.key), row.expected);
    // This holds in one direction only. A value that was found proves that its section exists, but
    // a missing value says nothing: MissingKey has the section and MissingSection does not.
    // AnswersEveryNameAsTheWalk checks the exact match.
    EXPECT_TRUE(index.HasSection(row.section) || !row.expected);
}

// The first section of a name hides later ones even if it lacks the key: in
// OnlyFirstSectionOfAName, [S] repeats [s], so b=2 is not found. One matching pair of quotes comes
// off, so ""a"" gives "a" with its inner quotes, and a lone quote cannot serve as both ends. A BOM
// after the start of the text is part of the key name, so "k" does not match there.
const LookupRow kLookupRows[] = {
    {"Plain", "[Main]\r\nPort=3\r\n", "Main", "Port", "3"},
    {"SectionCaseIgnored", "[Main]\r\nPort=3\r\n", "mAIN", "Port", "3"},
    {"KeyCaseIgnored", "[Main]\r\nPort=3\r\n", "Main", "PORT", "3"},
    {"BlanksInsideBrackets", "[ \tMain\t ]\r\nPort=3\r\n", "Main", "Port", "3"},
    {"BlanksBeforeBracket", "  [Main]\r\nPort=3\r\n", "Main", "Port", "3"},
    {"BlanksAroundKeyAndValue", "[Main]\r\n \tPort \t= \t3 \t\r\n", "Main", "Port", "3"},
    {"CallerBlanksIgnored", "[Main]\r\nPort=3\r\n", " \tMain ", "\t Port ", "3"},
    {"InnerBlanksOfNamesKept", "[Main Port]\r\nCom Port=3\r\n", "Main Port", "Com Port", "3"},
    {"InnerBlanksMustMatch", "[Main Port]\r\nPort=3\r\n", "MainPort", "Port", std::nullopt},
    {"DoubleQuotesRemoved", "[s]\r\nk=\" a b \"\r\n", "s", "k", " a b "},
    {"SingleQuotesRemoved", "[s]\r\nk=' a b '\r\n", "s", "k", " a b "},
    {"BlanksOutsideQuotesRemoved", "[s]\r\nk=  \"a\"  \r\n", "s", "k", "a"},
    {"OnlyOneQuotePairRemoved", "[s]\r\nk=\"\"a\"\"\r\n", "s", "k", "\"a\""},
    {"EmptyQuotes", "[s]\r\nk=\"\"\r\n", "s", "k", ""},
    {"MismatchedQuotesKept", "[s]\r\nk=\"a'\r\n", "s", "k", "\"a'"},
    {"LoneQuoteKept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
    {"OpeningQuoteOnlyKept", "[s]\r\nk=\"a b\r\n", "s", "k", "\"a b"},
    {"InnerQuotesKept", "[s]\r\nk=a \"b\" c\r\n", "s", "k", "a \"b\" c"},
    {"NoInlineComment", "[s]\r\nk=v ; x\r\n", "s", "k", "v ; x"},
    {"HashIsOrdinaryInValue", "[s]\r\nk=v # x\r\n", "s", "k", "v # x"},
    {"HashIsOrdinaryInKey", "[s]\r\n#k=v\r\n", "s", "#k", "v"},
    {"CommentLineIsNoKey", "[s]\r\n;k=v\r\n", "s", ";k", std::nullopt},
    {"IndentedCommentLineIsNoKey", "[s]\r\n \t;k=v\r\n", "s", ";k", std::nullopt},
    {"CommentedSectionIsNoSection", ";[s]\r\nk=v\r\n", "s", "k", std::nullopt},
    {"CommentDoesNotEndSection", "[s]\r\n;[t]\r\nk=v\r\n", "s", "k", "v"},
    {"ValueWithEquals", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
    {"EmptyValue", "[s]\r\nk=\r\n", "s", "k", ""},
    {"BlankValue", "[s]\r\nk= \t \r\n", "s", "k", ""},
    {"MissingKey", "[s]\r\nk=v\r\n", "s", "other", std::nullopt},
    {"MissingSection", "[s]\r\nk=v\r\n", "t", "k", std::nullopt},
    {"KeyOfAnotherSection", "[s]\r\n[t]\r\nk=v\r\n", "s", "k", std::nullopt},
    {"KeyBeforeAnySection", "k=v\r\n[s]\r\n", "s", "k", std::nullopt},
    {"OnlyFirstSectionOfAName", "[s]\r\na=1\r\n[t]\r\n[S]\r\nb=2\r\n", "s", "b", std::nullopt},
    {"FirstSectionValueWins", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "1"},
    {"FirstKeyOccurrenceWins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
    {"TextAfterBracketIgnored", "[s] ; note\r\nk=v\r\n", "s", "k", "v"},
    {"TextAfterBracketNotPartOfName", "[s]x\r\nk=v\r\n", "sx", "k", std::nullopt},
    {"LfLines", "[s]\nk=v\n", "s", "k", "v"},
    {"LoneCrLines", "[s]\rk=v\rz=1\r", "s", "k", "v"},
    {"NoFinalLineEnd", "[s]\r\nk=v", "s", "k", "v"},
    {"Bom", kBom + "[s]\r\nk=v\r\n", "s", "k", "v"},
    {"BomOnlyAtStart", "[s]\r\n" + kBom + "k=v\r\n", "s", "k", std::nullopt},
    {"NulInValueKept", "[s]\r\nk=a\0b\r\n"s, "s", "k", "a\0b"s},
    {"EmptySectionName", "[]\r\nk=v\r\n", "", "k", "v"},
    {"GbkNames", "[" + kWangKa + "]\r\n" + kSongTi + "=" + kCeShi + "\r\n", kWangKa, kSongTi,
     kCeShi},
    {"GbkValueWithBracketTrailByte", "[s]\r\nk=" + kYouJian + "\r\n", "s", "k", kYouJian},
    {"GbkSectionWithBracketTrailByte", "[" + kYouJian + "]\r\nk=v\r\n", kYouJian, "k", "v"},
    {"GbkSectionWithOpenBracketTrailByte", "[" + kLai + "]\r\nk=v\r\n", kLai, "k", "v"},
    {"GbkSectionWithBracketTrailByteThenNote", "[ " + kYouJian + " ] ; " + kCeShi + "\r\nk=v\r\n",
     kYouJian, "k", "v"},
    {"GbkKeyWithBracketTrailByte", "[s]\r\n" + kYouJian + "=v\r\n", "s", kYouJian, "v"},
    // Trail bytes that look like ASCII letters belong to different characters.
    {"GbkTrailByteCaseMatters", "[" + kShang + "]\r\nk=v\r\n", kDai, "k", std::nullopt},
    {"GbkTrailByteSameCaseMatches", "[" + kShang + "]\r\nk=v\r\n", kShang, "k", "v"},
    {"GbkKeyTrailByteCaseMatters", "[s]\r\n" + kShang + "=v\r\n", "s", kDai, std::nullopt},
    {"GbkThenAsciiCaseIgnored", "[" + kWangKa + "A]\r\nk=v\r\n", kWangKa + "a", "k", "v"},
    {"Utf8ThenAsciiCaseIgnored", "[测A]\r\nk=v\r\n", "测a", "k", "v"},
    // The last byte of UTF-8 测 would be a GBK lead byte and swallow the bracket.
    {"Utf8SectionNotReadAsGbk", "[测]\r\nk=v\r\n", "测", "k", "v"},
};

// Both TEST_P bodies of the suite run for each row, so a new row checks the walk and the index
// together.
INSTANTIATE_TEST_SUITE_P(Texts, FindIniValueTest, testing::ValuesIn(kLookupRows),
                         RowName<LookupRow>);

// The index answers every query as the walk over the text does, duplicates, case and GBK
// names included, and knows a section exactly when the walk lists it.
TEST(IniIndexTest, AnswersEveryNameAsTheWalk) {
    // The text packs the awkward cases together: a key before any section, a key repeated in
    // another case, a section repeated as [a], both lookalike GBK names as sections and as keys,
    // an empty section name, a section without keys, and all three line ends. For example, "a" and
    // "K" give 1, while "m" is not found in "a" because it stands only in the second [a].
    const std::string text = kBom + "k=0\r\n[A]\r\nk=1\r\nK=2\r\n[a]\r\nk=3\r\nm=4\r\n[" + kShang +
                             "]\r\n" + kDai + "=5\r\n" + kShang + "=6\r\n[" + kDai +
                             "]\r\nk=7\r\n[" + kYouJian + "]\n x = \"8\" \n[]\rk=9\r[b]\r\n";
    IniIndex index(text);
    // Each name is asked both as section and as key, 14 times 14 pairs. "zz" occurs nowhere, and
    // "[a]" shows that brackets in a query are not stripped.
    std::vector<std::string> names = {"",  "a", "A",  " a ",  "b",  "k",      "K",
                                      "m", "x", "zz", kShang, kDai, kYouJian, "[a]"};
    for (const std::string& section : names) {
        bool listed = false;
        for (std::string_view name : IniSectionNames(text)) {
            // The listed names have no outer blanks, so only the asked name is trimmed; without
            // that, " a " would seem unlisted although HasSection ignores such blanks.
            listed = listed || SameName(name, TrimBlanks(section));
        }
        EXPECT_EQ(index.HasSection(section), listed) << section;
        for (const std::string& key : names) {
            EXPECT_EQ(index.Find(section, key), FindIniValue(text, section, key))
                << "[" << section << "] " << key;
        }
    }
}

// ---- Listing sections and keys ------------------------------------------------------------

TEST(IniSectionNamesTest, ListsEverySectionInFileOrderAsWritten) {
    // Two lines here only look like sections: the commented [Hidden], and k=[NotOne], whose
    // bracket is in a value. The last header has no line end and still counts.
    std::string text = kBom + "[ Main ] note\r\n;[Hidden]\r\nk=[NotOne]\n[second]\r[" + kYouJian +
                       "]\r\n \t[Last]";
    std::vector<std::string_view> expected = {"Main", "second", kYouJian, "Last"};
    EXPECT_EQ(IniSectionNames(text), expected);
}

TEST(IniSectionNamesTest, NoSectionsInAnEmptyOrKeyOnlyText) {
    EXPECT_TRUE(IniSectionNames("").empty());
    EXPECT_TRUE(IniSectionNames("k=v\r\n;[s]\r\n").empty());
}

struct KeyNamesRow {
    const char* name;
    std::string text;
    std::string section;
    std::vector<std::string> keys;
};

class IniKeyNamesTest : public testing::TestWithParam<KeyNamesRow> {};

TEST_P(IniKeyNamesTest, ListsTheKeysOfTheFirstSection) {
    const KeyNamesRow& row = GetParam();
    std::vector<std::string> got;
    // The views are copied into strings so that the two vectors have the same type and can be
    // compared.
    for (std::string_view name : IniKeyNames(row.text, row.section)) {
        got.emplace_back(name);
    }
    EXPECT_EQ(got, row.keys);
}

// A key with an empty value is listed, but a comment or a line without '=' is not. Duplicates stay
// in the list even though a lookup only ever returns the first.
const KeyNamesRow kKeyNamesRows[] = {
    {"InFileOrderAsWritten",
     "[s]\r\n Zeta = 1\r\nalpha=\r\n;c=3\r\nno equals\r\n",
     "s",
     {"Zeta", "alpha"}},
    {"OnlyTheNamedSection", "a=0\r\n[t]\r\nx=1\r\n[s]\r\ny=2\r\n[u]\r\nz=3\r\n", "s", {"y"}},
    {"OnlyTheFirstSectionOfAName", "[s]\r\nx=1\r\n[s]\r\ny=2\r\n", "s", {"x"}},
    {"CaseAndBlanksIgnored", "[Main]\r\nx=1\r\n", "  MAIN\t", {"x"}},
    {"DuplicateKeysListedAsWritten", "[s]\r\nx=1\r\nX=2\r\n", "s", {"x", "X"}},
    {"MissingSection", "[s]\r\nx=1\r\n", "t", {}},
    {"GbkSection", "[" + kYouJian + "]\r\n" + kCeShi + "=1\r\n", kYouJian, {kCeShi}},
};

INSTANTIATE_TEST_SUITE_P(Texts, IniKeyNamesTest, testing::ValuesIn(kKeyNamesRows),
                         RowName<KeyNamesRow>);

// ---- Setting a key's value in the text ----------------------------------------------------

struct EditRow {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    std::string value;
    std::string expected;
};

class IniWithValueTest : public testing::TestWithParam<EditRow> {};

TEST_P(IniWithValueTest, ChangesOnlyTheKeysLine) {
    const EditRow& row = GetParam();
    std::string got = IniWithValue(row.text, row.section, row.key, row.value);
    EXPECT_EQ(got, row.expected);
    // The value has to survive reading back, so a row cannot use one with outer blanks or a pair
    // of quotes around it: the lookup would strip them and the two would differ.
    EXPECT_EQ(FindIniValue(got, row.section, row.key), row.value);
}

// A new key goes after the last key line of the section, or right after the header if there is
// none, which is why k=v lands before the comment in CommentedKeyIsNotReplaced. Replacing rewrites
// the whole line, dropping the blanks around the old key and value.
const EditRow kEditRows[] = {
    {"NewText", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"CallerBlanksTrimmed", "", " \ts ", " k\t", "v", "[s]\r\nk=v\r\n"},
    {"ValueWrittenAsGiven", "", "s", "k", "a ; b", "[s]\r\nk=a ; b\r\n"},
    {"EmptyValue", "[s]\r\nk=1\r\n", "s", "k", "", "[s]\r\nk=\r\n"},
    {"SectionMatchedWithoutCase", "[Main]\r\nx=1\r\n", "MAIN", "k", "v",
     "[Main]\r\nx=1\r\nk=v\r\n"},
    {"ReplacesWholeLineOfBlankedKey", "[s]\r\n \tk \t= old \t\r\nz=1\r\n", "s", "k", "new",
     "[s]\r\nk=new\r\nz=1\r\n"},
    {"ReplacesFirstOccurrenceOnly", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "3",
     "[s]\r\nk=3\r\nk=2\r\n"},
    {"ReplacesInFirstSectionOfAName", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "3",
     "[s]\r\nk=3\r\n[s]\r\nk=2\r\n"},
    {"AddsToFirstSectionOfAName", "[s]\r\nx=1\r\n[t]\r\n[s]\r\nk=old\r\n", "s", "k", "new",
     "[s]\r\nx=1\r\nk=new\r\n[t]\r\n[s]\r\nk=old\r\n"},
    {"AddsToEmptySection", "[s]\r\n[t]\r\n", "s", "k", "v", "[s]\r\nk=v\r\n[t]\r\n"},
    {"CommentedKeyIsNotReplaced", "[s]\r\n;k=old\r\n", "s", "k", "v", "[s]\r\nk=v\r\n;k=old\r\n"},
    {"KeyOfLaterSectionIsNotReplaced", "[s]\r\n[t]\r\nk=1\r\n", "s", "k", "v",
     "[s]\r\nk=v\r\n[t]\r\nk=1\r\n"},
    {"GbkSectionWithBracketTrailByte", "[" + kYouJian + "]\r\nx=1\r\n[t]\r\n", kYouJian, kCeShi,
     kSongTi, "[" + kYouJian + "]\r\nx=1\r\n" + kCeShi + "=" + kSongTi + "\r\n[t]\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Texts, IniWithValueTest, testing::ValuesIn(kEditRows), RowName<EditRow>);

TEST(IniWithValueKeyCase, ReplacesAKeyWrittenInAnotherCaseInsteadOfAddingOne) {
    std::string got = IniWithValue("[s]\r\nPort=1\r\nz=2\r\n", "s", "PORT", "5");
    std::vector<std::string_view> keys = IniKeyNames(got, "s");
    // The count must hold before keys[0] is read, and a count of 3 would mean that PORT was added
    // beside Port.
    ASSERT_EQ(keys.size(), 2u) << got;
    EXPECT_TRUE(SameName(keys[0], "port"));
    EXPECT_EQ(FindIniValue(got, "s", "port"), "5");
    EXPECT_TRUE(got.ends_with("\r\nz=2\r\n")) << got;
}

// ---- Reading a value as an integer --------------------------------------------------------

struct IntRow {
    const char* name;
    std::string value;
    int expected;
};

class ParseIniIntTest : public testing::TestWithParam<IntRow> {};

TEST_P(ParseIniIntTest, ReadsLikeTheOldStations) {
    EXPECT_EQ(ParseIniInt(GetParam().value), GetParam().expected);
}

// Digits are read up to the first byte that does not fit, and the result is reduced modulo 2 to
// the 32 and taken as signed. So 99999999999 less 23 times 4294967296 leaves 1215752191, and
// 2147483648 becomes INT_MIN. Leading blanks are not skipped, so " 5" reads as 0, and a leading
// zero does not mean octal.
const IntRow kIntRows[] = {
    {"Zero", "0", 0},
    {"Decimal", "42", 42},
    {"Plus", "+42", 42},
    {"Minus", "-42", -42},
    {"LeadingZerosAreNotOctal", "010", 10},
    {"EightAfterZero", "08", 8},
    {"StopsAtFirstNonDigit", "12abc", 12},
    {"StopsAtDecimalPoint", "1.9", 1},
    {"StopsAtExponent", "1e3", 1},
    {"StopsAtBlank", "1 2", 1},
    {"NoDigits", "abc", 0},
    {"Empty", "", 0},
    {"SignOnly", "-", 0},
    {"DoubleSign", "--5", 0},
    {"BlankBeforeDigits", " 5", 0},
    {"Hex", "0x1F", 31},
    {"HexUpperX", "0X1f", 31},
    {"HexStopsAtNonHexDigit", "0x1g", 1},
    {"HexWithoutDigits", "0x", 0},
    {"HexWithBadDigit", "0xg", 0},
    {"NegativeHex", "-0x10", -16},
    {"HexMax", "0x7FFFFFFF", INT_MAX},
    {"HexWraps", "0xFFFFFFFF", -1},
    {"HexWrapsPast32Bits", "0x100000001", 1},
    {"Max", "2147483647", INT_MAX},
    {"OnePastMaxWraps", "2147483648", INT_MIN},
    {"Min", "-2147483648", INT_MIN},
    {"OneBelowMinWraps", "-2147483649", INT_MAX},
    {"AllOnesReadsMinusOne", "4294967295", -1},
    {"TwoToThe32ReadsZero", "4294967296", 0},
    {"LongNumberWraps", "99999999999", 1215752191},
};

INSTANTIATE_TEST_SUITE_P(Values, ParseIniIntTest, testing::ValuesIn(kIntRows), RowName<IntRow>);

}  // namespace
}  // namespace platform
