/*
 * Exercises the profile calls on real files in a temporary directory and compares exact bytes,
 * both in the caller's buffer and on disk. A test typically lays down a file with Put, calls
 * ProfileGetString, ProfileGetInt or ProfileWriteString on its path, and then inspects the buffer,
 * the file through Get, or the directory through Entries. Buffers are filled with kUntouched
 * beforehand, so a write past the permitted size shows. The later groups turn from the contents to
 * the file itself: links, permissions, failed writes, random bytes, changes between two reads, and
 * paths that are not regular files.
 */
#include "platform/private_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tests/common/gbk_names.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace harness;
using namespace std::string_literals;

// Filler for output buffers. A byte past the expected output that no longer holds it was written
// by the call.
constexpr char kUntouched = 'X';

// A fresh directory per test, so every case starts from the files it writes itself.
class ProfileDirTest : public harness::TempDirTest {
protected:
    // Writes the bytes by count, so NULs in them reach the file. A failed ASSERT leaves only this
    // helper, not the calling test, which goes on with the failure recorded.
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good()) << name;
    }

    // Uses EXPECT because the ASSERT macros work only in functions returning void. A file that
    // cannot be opened records a failure and gives an empty string.
    std::string Get(const std::string& name) const {
        std::ifstream file(PathOf(name), std::ios::binary);
        EXPECT_TRUE(file.is_open()) << name;
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Lists the test directory itself without descending into folders. The names are sorted
    // because directory_iterator promises no order, and hidden files are included, so a leftover
    // temporary file shows whatever its name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// 64 KB that no editor wrote: NULs, lone CRs, brackets and bytes of every value.
std::string Junk() {
    // The seed is fixed and the standard defines the sequence of mt19937, so each run gets the
    // same bytes and a failure can be repeated.
    std::mt19937 random(20240601u);
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random() & 0xFFu);
    }
    return junk;
}

// ---- Reading a value ----------------------------------------------------------------------

struct ReadRow {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    const char* section;
    const char* key;
    const char* fallback;
    // The bytes expected before the terminating zero; its length is also the expected return
    // value.
    std::string expected;
};

// ProfileDirTest is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class ProfileGetStringTest : public ProfileDirTest, public testing::WithParamInterface<ReadRow> {};

TEST_P(ProfileGetStringTest, CopiesValueOrFallback) {
    const ReadRow& row = GetParam();
    if (row.file) {
        Put("plan.ini", *row.file);
    }
    char out[256];
    std::memset(out, kUntouched, sizeof out);
    std::size_t copied = ProfileGetString(row.section, row.key, row.fallback, out, sizeof out,
                                          PathOf("plan.ini").c_str());
    EXPECT_EQ(copied, row.expected.size());
    EXPECT_EQ(std::string(out, copied), row.expected);
    // The terminating zero is written but not counted in the return value.
    EXPECT_EQ(out[copied], '\0');
}

const std::string kPlan = "[Main]\r\nPort=3\r\nEmpty=\r\nQuoted=\" a b \"\r\n";

// The fallback stands in for a missing file, section or key, never for an empty value. It loses
// trailing spaces but keeps leading ones, while a quoted value from the file keeps both. A NUL
// ends the copied value: a\0b gives "a" with a count of 1, although FindIniValue returns all three
// bytes.
const ReadRow kReadRows[] = {
    {"Value", kPlan, "Main", "Port", "dflt", "3"},
    {"NamesWithoutCaseAndBlanks", kPlan, " main\t", "\tPORT ", "dflt", "3"},
    {"QuotesRemoved", kPlan, "Main", "Quoted", "dflt", " a b "},
    {"EmptyValueIsNotTheFallback", kPlan, "Main", "Empty", "dflt", ""},
    {"MissingFile", std::nullopt, "Main", "Port", "dflt", "dflt"},
    {"MissingSection", kPlan, "Other", "Port", "dflt", "dflt"},
    {"MissingKey", kPlan, "Main", "Baud", "dflt", "dflt"},
    {"FallbackTrailingSpacesDropped", kPlan, "Main", "Baud", "d f  ", "d f"},
    {"FallbackLeadingSpacesKept", kPlan, "Main", "Baud", "  dflt", "  dflt"},
    {"FallbackOfSpacesIsEmpty", kPlan, "Main", "Baud", "   ", ""},
    {"ValueTrailingSpacesKept", "[s]\r\nk=\"v  \"\r\n", "s", "k", "dflt", "v  "},
    {"NullFallbackIsEmpty", kPlan, "Main", "Baud", nullptr, ""},
    {"NulEndsTheValue", "[s]\r\nk=a\0b\r\n"s, "s", "k", "dflt", "a"},
    {"GbkValue", "[" + kWangKa + "]\r\n" + kSongTi + "=" + kCeShi + "\r\n", kWangKa.c_str(),
     kSongTi.c_str(), "dflt", kCeShi},
    {"GbkSectionWithBracketTrailByte", "[" + kYouJian + "]\r\nk=" + kYouJian + "\r\n",
     kYouJian.c_str(), "k", "dflt", kYouJian},
    {"EmptyFile", "", "Main", "Port", "dflt", "dflt"},
};

INSTANTIATE_TEST_SUITE_P(Files, ProfileGetStringTest, testing::ValuesIn(kReadRows),
                         RowName<ReadRow>);

// ---- Fitting a value into the caller's buffer ---------------------------------------------

struct CutRow {
    const char* name;
    const char* key;  // "k" holds "hello"; any other key gives the fallback "fallback"
    std::size_t size;
    std::string expected;  // bytes written, terminating zero included
};

class ProfileGetStringCut : public ProfileDirTest, public testing::WithParamInterface<CutRow> {};

TEST_P(ProfileGetStringCut, CopiesAtMostSizeLessOneAndTerminates) {
    const CutRow& row = GetParam();
    Put("plan.ini", "[s]\r\nk=hello\r\n");
    char out[32];
    std::memset(out, kUntouched, sizeof out);
    std::size_t copied =
        ProfileGetString("s", row.key, "fallback", out, row.size, PathOf("plan.ini").c_str());
    // The count leaves out the terminating zero, so a buffer of 3 receives "he" and a zero and the
    // call returns 2. With size 0 there is no room even for the zero, nothing is written and the
    // result is 0.
    EXPECT_EQ(copied, row.expected.empty() ? 0 : row.expected.size() - 1);
    EXPECT_EQ(std::string(out, row.expected.size()), row.expected);
    // The real buffer is larger than the size passed in, so a write past that size lands here and
    // is seen instead of damaging other memory.
    for (std::size_t i = row.expected.size(); i < sizeof out; ++i) {
        ASSERT_EQ(out[i], kUntouched) << "byte " << i << " written";
    }
}

// "hello" needs 6 bytes with its zero: size 6 holds it whole and size 5 drops the last letter. The
// fallback is cut by the same rule. The s suffix keeps the zeros in the expected strings.
const CutRow kCutRows[] = {
    {"SizeZeroWritesNothing", "k", 0, ""}, {"SizeOne", "k", 1, "\0"s},
    {"CutShort", "k", 3, "he\0"s},         {"OneByteShort", "k", 5, "hell\0"s},
    {"ExactFit", "k", 6, "hello\0"s},      {"Roomy", "k", 16, "hello\0"s},
    {"FallbackSizeZero", "other", 0, ""},  {"FallbackCutShort", "other", 4, "fal\0"s},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ProfileGetStringCut, testing::ValuesIn(kCutRows), RowName<CutRow>);

// ---- Listing section names and keys -------------------------------------------------------

struct ListRow {
    const char* name;
    std::optional<std::string> file;
    const char* section;  // null lists the sections
    std::size_t size;
    std::string expected;  // bytes written
    // Counts the names with one zero each, but not the extra zero that ends the list: "a" and "bb"
    // give 2 + 3 = 5.
    std::size_t returned;
};

class ProfileGetStringList : public ProfileDirTest, public testing::WithParamInterface<ListRow> {};

TEST_P(ProfileGetStringList, ListsNamesEachTerminatedAndEndsInAnExtraZero) {
    const ListRow& row = GetParam();
    if (row.file) {
        Put("plan.ini", *row.file);
    }
    char out[64];
    std::memset(out, kUntouched, sizeof out);
    // A null key asks for a list instead of a value. The fallback "dflt" is passed to show that it
    // plays no part: a missing file or section gives an empty list.
    std::size_t copied =
        ProfileGetString(row.section, nullptr, "dflt", out, row.size, PathOf("plan.ini").c_str());
    EXPECT_EQ(copied, row.returned);
    EXPECT_EQ(std::string(out, row.expected.size()), row.expected);
    for (std::size_t i = row.expected.size(); i < sizeof out; ++i) {
        ASSERT_EQ(out[i], kUntouched) << "byte " << i << " written";
    }
}

const std::string kTwoSections = "[a]\r\nk1=1\r\n;c=2\r\nk2=\r\n\r\n[ bb ] x\r\nk3=3\r\n";

// A list that does not fit keeps its first size - 2 bytes and ends in two zeros. Sections need 6
// bytes; with size 5 the kept part is "a\0b" and 3 is returned, and with size 4 it is "a\0" and 2
// is returned. An empty list is written as a single zero, even where there is room for two.
const ListRow kListRows[] = {
    {"Sections", kTwoSections, nullptr, 64, "a\0bb\0\0"s, 5},
    {"SectionsExactFit", kTwoSections, nullptr, 6, "a\0bb\0\0"s, 5},
    {"SectionsCutInAName", kTwoSections, nullptr, 5, "a\0b\0\0"s, 3},
    {"SectionsCutAfterAName", kTwoSections, nullptr, 4, "a\0\0\0"s, 2},
    {"SectionsRoomForTwoZeros", kTwoSections, nullptr, 2, "\0\0"s, 0},
    {"SectionsRoomForOneZero", kTwoSections, nullptr, 1, "\0"s, 0},
    {"SectionsSizeZeroWritesNothing", kTwoSections, nullptr, 0, "", 0},
    {"SectionsOfMissingFile", std::nullopt, nullptr, 64, "\0"s, 0},
    {"SectionsOfKeyOnlyFile", "k=v\r\n", nullptr, 64, "\0"s, 0},
    {"Keys", kTwoSections, "a", 64, "k1\0k2\0\0"s, 6},
    {"KeysSectionNameWithoutCase", kTwoSections, " BB ", 64, "k3\0\0"s, 3},
    {"KeysCutShort", kTwoSections, "a", 5, "k1\0\0\0"s, 3},
    {"KeysOfMissingSection", kTwoSections, "c", 64, "\0"s, 0},
    {"KeysOfFirstSectionOfAName", "[a]\r\nx=1\r\n[a]\r\ny=2\r\n", "a", 64, "x\0\0"s, 2},
    {"GbkSections", "[" + kYouJian + "]\r\n[" + kWangKa + "]\r\n", nullptr, 64,
     kYouJian + '\0' + kWangKa + '\0' + '\0', 10},
};

INSTANTIATE_TEST_SUITE_P(Files, ProfileGetStringList, testing::ValuesIn(kListRows),
                         RowName<ListRow>);

// ---- Reading an integer -------------------------------------------------------------------

struct ProfileIntRow {
    const char* name;
    std::optional<std::string> file;
    const char* key;
    // No number read from the rows' files is 77, so that result can only come from the fallback.
    int expected;  // the fallback is 77
};

// The parameter interface is mixed in here for the same reason as in ProfileGetStringTest.
class ProfileGetIntTest : public ProfileDirTest,
                          public testing::WithParamInterface<ProfileIntRow> {};

TEST_P(ProfileGetIntTest, ReadsValueOrFallback) {
    const ProfileIntRow& row = GetParam();
    if (row.file) {
        Put("plan.ini", *row.file);
    }
    EXPECT_EQ(ProfileGetInt("s", row.key, 77, PathOf("plan.ini").c_str()), row.expected);
}

const std::string kNumbers =
    "[s]\r\nn= 42 \r\nneg=-0x10\r\nwrap=4294967295\r\ntext=abc\r\nmixed=12ab\r\nempty=\r\n"
    "blank= \t\r\nquoted=\"7\"\r\nquotedEmpty=\"\"\r\n";

// The fallback depends on whether anything is left once blanks and quotes are off, not on whether
// it is a number. So "abc" reads as 0, while an empty value, a blank one and a pair of quotes with
// nothing inside all give 77.
const ProfileIntRow kProfileIntRows[] = {
    {"Decimal", kNumbers, "n", 42},
    {"NegativeHex", kNumbers, "neg", -16},
    {"Wraps", kNumbers, "wrap", -1},
    {"NoDigitsIsZeroNotFallback", kNumbers, "text", 0},
    {"StopsAtNonDigit", kNumbers, "mixed", 12},
    {"QuotesRemoved", kNumbers, "quoted", 7},
    {"EmptyValueIsFallback", kNumbers, "empty", 77},
    {"BlankValueIsFallback", kNumbers, "blank", 77},
    {"EmptyQuotesAreFallback", kNumbers, "quotedEmpty", 77},
    {"MissingKeyIsFallback", kNumbers, "none", 77},
    {"MissingSectionIsFallback", "[t]\r\nn=1\r\n", "n", 77},
    {"MissingFileIsFallback", std::nullopt, "n", 77},
};

INSTANTIATE_TEST_SUITE_P(Files, ProfileGetIntTest, testing::ValuesIn(kProfileIntRows),
                         RowName<ProfileIntRow>);

// ---- Writing a value: the whole file afterwards -------------------------------------------

struct WriteRow {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string section;
    std::string key;
    std::string value;
    // The complete file after the write, so any change outside the key's line fails the
    // comparison.
    std::string after;
};

class ProfileWriteStringTest : public ProfileDirTest,
                               public testing::WithParamInterface<WriteRow> {};

TEST_P(ProfileWriteStringTest, KeepsEveryOtherByte) {
    const WriteRow& row = GetParam();
    if (row.before) {
        Put("plan.ini", *row.before);
    }
    std::string path = PathOf("plan.ini");
    ASSERT_TRUE(
        ProfileWriteString(row.section.c_str(), row.key.c_str(), row.value.c_str(), path.c_str()));
    EXPECT_EQ(Get("plan.ini"), row.after);

    char out[256];
    // The fallback "missing" differs from each value the rows write, so a lost key cannot pass for
    // a written one, not even where the value is empty.
    std::size_t copied = ProfileGetString(row.section.c_str(), row.key.c_str(), "missing", out,
                                          sizeof out, path.c_str());
    EXPECT_EQ(std::string(out, copied), row.value);
    EXPECT_EQ(Entries(), std::vector<std::string>{"plan.ini"}) << "a temporary file was left";
}

// Added lines end in CR LF even in a file that uses LF or lone CR, while a replaced line keeps the
// line end it had, or has none if it had none. When text is added after a last line without a line
// end, one is put in first: "[a]\r\nx=1" becomes "[a]\r\nx=1\r\nk=v\r\n". A new key follows the
// section's last key line, ahead of trailing comments and blank lines; a new section goes at the
// very end. A BOM stays in front.
const WriteRow kWriteRows[] = {
    {"CreatesFile", std::nullopt, "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"FillsEmptyFile", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    {"CallerBlanksTrimmed", std::nullopt, " s\t", "\tk ", "v", "[s]\r\nk=v\r\n"},
    {"AddsSectionAtEnd", "[a]\r\nx=1\r\n", "s", "k", "v", "[a]\r\nx=1\r\n[s]\r\nk=v\r\n"},
    {"AddsSectionAfterTrailingComments", "[a]\r\nx=1\r\n; end\r\n\r\n", "s", "k", "v",
     "[a]\r\nx=1\r\n; end\r\n\r\n[s]\r\nk=v\r\n"},
    {"AddsSectionToFileWithoutFinalNewline", "[a]\r\nx=1", "s", "k", "v",
     "[a]\r\nx=1\r\n[s]\r\nk=v\r\n"},
    {"ReplacesValueInPlace", "; head\r\n[a]\r\nx=1\r\nk=old value\r\ny=2\r\n\r\n[b]\r\nk=b\r\n",
     "a", "k", "new", "; head\r\n[a]\r\nx=1\r\nk=new\r\ny=2\r\n\r\n[b]\r\nk=b\r\n"},
    {"ReplacesLastLineWithoutFinalNewline", "[a]\r\nk=old", "a", "k", "new", "[a]\r\nk=new"},
    {"ReplacesWithEmptyValue", "[a]\r\nk=old\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
    {"AppendsAfterLastKeyLineNotAfterComments", "[a]\r\nx=1\r\n; trailing\r\n\r\n[b]\r\ny=2\r\n",
     "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n; trailing\r\n\r\n[b]\r\ny=2\r\n"},
    {"AppendsAfterLastKeyBetweenComments", "[a]\r\n; one\r\nx=1\r\n; two\r\n", "a", "k", "v",
     "[a]\r\n; one\r\nx=1\r\nk=v\r\n; two\r\n"},
    {"AppendsAfterHeaderOfKeylessSection", "[a]\r\n; only\r\n\r\n[b]\r\n", "a", "k", "v",
     "[a]\r\nk=v\r\n; only\r\n\r\n[b]\r\n"},
    {"AppendsAfterHeaderWithTextAfterBracket", "[a] ; note\r\n", "a", "k", "v",
     "[a] ; note\r\nk=v\r\n"},
    {"AppendsToLastKeyWithoutFinalNewline", "[a]\r\nx=1", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
    {"AppendsToHeaderWithoutFinalNewline", "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
    {"AppendsToFirstSectionOfAName", "[a]\r\nx=1\r\n[a]\r\nk=old\r\n", "a", "k", "v",
     "[a]\r\nx=1\r\nk=v\r\n[a]\r\nk=old\r\n"},
    {"LfFileReplace", "[a]\nk=1\nz=2\n", "a", "k", "2", "[a]\nk=2\nz=2\n"},
    {"LfFileAppendKey", "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "v", "[a]\nx=1\nk=v\r\n\n[b]\ny=2\n"},
    {"LfFileAddSection", "[a]\nx=1\n", "s", "k", "v", "[a]\nx=1\n[s]\r\nk=v\r\n"},
    {"LoneCrFileAddSection", "[a]\rx=1\r", "s", "k", "v", "[a]\rx=1\r[s]\r\nk=v\r\n"},
    {"LoneCrFileAppendKey", "[a]\rx=1\r[b]\r", "a", "k", "v", "[a]\rx=1\rk=v\r\n[b]\r"},
    {"BomFileReplace", kBom + "[a]\r\nk=1\r\n", "a", "k", "2", kBom + "[a]\r\nk=2\r\n"},
    {"BomFileAppendKey", kBom + "[a]\r\nx=1\r\n", "a", "k", "v", kBom + "[a]\r\nx=1\r\nk=v\r\n"},
    {"BomFileAddSection", kBom + "[a]\r\nx=1\r\n", "s", "k", "v",
     kBom + "[a]\r\nx=1\r\n[s]\r\nk=v\r\n"},
    {"BomOnlyFileAddSection", kBom, "s", "k", "v", kBom + "[s]\r\nk=v\r\n"},
    {"BinaryBytesElsewhereKept", "[a]\r\nx=\xFF\x01\0\x80\r\n[b]\r\n"s, "b", "k", "v",
     "[a]\r\nx=\xFF\x01\0\x80\r\n[b]\r\nk=v\r\n"s},
    {"GbkNames", "[" + kWangKa + "]\r\n" + kSongTi + "=old\r\n", kWangKa, kSongTi, kCeShi,
     "[" + kWangKa + "]\r\n" + kSongTi + "=" + kCeShi + "\r\n"},
    {"GbkSectionWithBracketTrailByte", "[" + kYouJian + "]\r\nx=1\r\n[b]\r\n", kYouJian, "k",
     kYouJian, "[" + kYouJian + "]\r\nx=1\r\nk=" + kYouJian + "\r\n[b]\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, ProfileWriteStringTest, testing::ValuesIn(kWriteRows),
                         RowName<WriteRow>);

// ---- Writing: the file itself -------------------------------------------------------------

using ProfileWriteFile = ProfileDirTest;

TEST_F(ProfileWriteFile, SuccessiveWritesBuildAPlan) {
    std::string path = PathOf("plan.ini");
    ASSERT_TRUE(ProfileWriteString("Main", "Port", "3", path.c_str()));
    ASSERT_TRUE(ProfileWriteString("Main", "Baud", "115200", path.c_str()));
    ASSERT_TRUE(ProfileWriteString("Step1", "Cmd", "AT+CGMR", path.c_str()));
    // The names match [Main] and Port without regard to case. The key line is rewritten in the
    // caller's spelling, so the file then says port=4, but the header keeps its own.
    ASSERT_TRUE(ProfileWriteString("main", "port", "4", path.c_str()));
    // The new key belongs to Main, so it goes in after Baud and pushes [Step1] down instead of
    // landing at the end of the file.
    ASSERT_TRUE(ProfileWriteString("Main", "Name", kWangKa.c_str(), path.c_str()));
    EXPECT_EQ(Get("plan.ini"), "[Main]\r\nport=4\r\nBaud=115200\r\nName=" + kWangKa +
                                   "\r\n[Step1]\r\nCmd=AT+CGMR\r\n");
    EXPECT_EQ(ProfileGetInt("MAIN", "PORT", 0, path.c_str()), 4);
}

// Renaming a finished file onto the given path would replace the link with a regular file and
// leave real.ini at its old value. The link's target is relative, so it counts from the link's
// folder and not from the working directory.
TEST_F(ProfileWriteFile, WritingThroughASymlinkKeepsTheLink) {
    Put("real.ini", "[a]\r\nk=1\r\n");
    ASSERT_EQ(::symlink("real.ini", PathOf("link.ini").c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(ProfileWriteString("a", "k", "2", PathOf("link.ini").c_str()));
    EXPECT_TRUE(fs::is_symlink(PathOf("link.ini")));
    EXPECT_EQ(fs::read_symlink(PathOf("link.ini")), fs::path("real.ini"));
    EXPECT_EQ(Get("real.ini"), "[a]\r\nk=2\r\n");
}

// The target does not exist yet, so the write has to create real.ini where the link points, not
// give up or put a file in the link's place.
TEST_F(ProfileWriteFile, WritingThroughADanglingSymlinkCreatesItsTarget) {
    ASSERT_EQ(::symlink("real.ini", PathOf("link.ini").c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(ProfileWriteString("a", "k", "1", PathOf("link.ini").c_str()));
    EXPECT_TRUE(fs::is_symlink(PathOf("link.ini")));
    EXPECT_EQ(Get("real.ini"), "[a]\r\nk=1\r\n");
}

TEST_F(ProfileWriteFile, KeepsTheFilesPermissions) {
    Put("plan.ini", "[a]\r\nk=1\r\n");
    // Set with chmod because the process's umask does not affect it, so the starting mode is
    // exactly 0640. A file newly created to take the old one's place would not have this mode by
    // itself.
    ASSERT_EQ(::chmod(PathOf("plan.ini").c_str(), 0640), 0);
    ASSERT_TRUE(ProfileWriteString("a", "k", "2", PathOf("plan.ini").c_str()));
    struct stat info {};
    ASSERT_EQ(::stat(PathOf("plan.ini").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ProfileWriteFile, FailsWhereNoFileCanBeWritten) {
    Put("file", "not a folder");
    fs::create_directory(PathOf("folder.ini"));
    // A link that names itself: following it never reaches a file, and the system reports an
    // error.
    fs::create_symlink("loop.ini", PathOf("loop.ini"));
    const char* paths[] = {"missing/plan.ini", "file/plan.ini", "folder.ini", "loop.ini"};
    for (const char* name : paths) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ProfileWriteString("a", "k", "v", PathOf(name).c_str()));
    }
    // A failed write must leave no trace: the missing parent folder is not created, and the file,
    // the folder and the link are still what they were. is_symlink looks at the link itself, so
    // the loop does no harm here.
    EXPECT_FALSE(fs::exists(PathOf("missing")));
    EXPECT_EQ(Get("file"), "not a folder");
    EXPECT_TRUE(fs::is_empty(PathOf("folder.ini")));
    EXPECT_TRUE(fs::is_symlink(PathOf("loop.ini")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"file", "folder.ini", "loop.ini"}))
        << "a temporary file was left";
}

TEST_F(ProfileWriteFile, FailsInAReadOnlyFolder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders; run as another user to check";
    }
    fs::create_directory(PathOf("locked"));
    // Without write permission on the folder no entry can be created in it, neither the profile
    // nor a temporary file beside it. The folder stays read-only at the end, but while it is empty
    // its writable parent is enough to remove it.
    ASSERT_EQ(::chmod(PathOf("locked").c_str(), 0555), 0);
    EXPECT_FALSE(ProfileWriteString("a", "k", "v", PathOf("locked/plan.ini").c_str()));
    EXPECT_TRUE(fs::is_empty(PathOf("locked")));
}

// Each argument is null in turn while the others are good, so each has to be checked by itself. In
// particular, a null key or value does not delete anything.
TEST_F(ProfileWriteFile, NullArgumentsFailAndLeaveTheFile) {
    const std::string before = "[a]\r\nk=1\r\n";
    Put("plan.ini", before);
    std::string path = PathOf("plan.ini");
    EXPECT_FALSE(ProfileWriteString(nullptr, "k", "v", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("a", nullptr, "v", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("a", "k", nullptr, path.c_str()));
    EXPECT_FALSE(ProfileWriteString("a", "k", "v", nullptr));
    EXPECT_EQ(Get("plan.ini"), before);
}

// ---- Long lines and files no editor wrote -------------------------------------------------

using ProfileOddFiles = ProfileDirTest;

TEST_F(ProfileOddFiles, HundredKilobyteValueReadsWhole) {
    std::string value(100 * 1024, 'v');
    // The ends carry different letters from the middle, so a value that is shifted or cut at
    // either end does not compare equal.
    value.front() = 'a';
    value.back() = 'z';
    Put("plan.ini", "[a]\r\nbefore=1\r\nk=" + value + "\r\nafter=2\r\n");
    std::string path = PathOf("plan.ini");
    // One byte more than the value, so that the terminating zero fits and nothing is cut.
    std::vector<char> out(value.size() + 1, kUntouched);
    EXPECT_EQ(ProfileGetString("a", "k", "", out.data(), out.size(), path.c_str()), value.size());
    EXPECT_EQ(std::string(out.data(), value.size()), value);
    EXPECT_EQ(out.back(), '\0');
    // Finding the key behind the long line shows that the line was passed over whole and not split
    // at some buffer size.
    EXPECT_EQ(ProfileGetInt("a", "after", 0, path.c_str()), 2);

    ASSERT_TRUE(ProfileWriteString("a", "after", value.c_str(), path.c_str()));
    EXPECT_EQ(Get("plan.ini"), "[a]\r\nbefore=1\r\nk=" + value + "\r\nafter=" + value + "\r\n");
}

TEST_F(ProfileOddFiles, RandomBytesAreReadWithoutHarm) {
    const std::string junk = Junk();
    // Checks a premise: without a NUL in the junk the test would not cover names and values that
    // contain one.
    ASSERT_NE(junk.find('\0'), std::string::npos);
    Put("junk.ini", junk);
    std::string path = PathOf("junk.ini");

    // Large enough for a complete list. A listed name takes its own bytes and a zero, no more than
    // its line with the '[' takes in the file, so the names fit in junk.size() bytes; the closing
    // zero and one spare byte make up the 2.
    std::vector<char> list(junk.size() + 2, kUntouched);
    std::size_t listed =
        ProfileGetString(nullptr, nullptr, "", list.data(), list.size(), path.c_str());
    ASSERT_LT(listed + 1, list.size());
    EXPECT_EQ(list[listed], '\0');
    EXPECT_TRUE(listed == 0 || list[listed - 1] == '\0');
    std::vector<std::string> names;
    // Walks the list name by name: the string constructor reads up to the zero, and the step skips
    // the name and that zero. An empty name still advances by one byte.
    for (std::size_t at = 0; at < listed; at += names.back().size() + 1) {
        names.emplace_back(list.data() + at);
    }

    char out[1024];
    std::memset(out, kUntouched, sizeof out);
    constexpr std::size_t kSmall = 7;
    std::size_t copied = ProfileGetString(nullptr, nullptr, "", out, kSmall, path.c_str());
    // A list that fits with its closing zero is kept whole; otherwise the last two of the 7 bytes
    // are zeros and 5 bytes of the list remain. In that case out[5] and out[6] are zero and out[7]
    // is still untouched.
    std::size_t kept = listed + 1 <= kSmall ? listed : kSmall - 2;
    EXPECT_EQ(copied, kept);
    EXPECT_EQ(std::string(out, kept), std::string(list.data(), kept));
    EXPECT_EQ(out[kept], '\0');
    EXPECT_EQ(out[kSmall - 1], '\0');
    EXPECT_EQ(out[kSmall], kUntouched);

    ASSERT_FALSE(names.empty()) << "the junk should hold some section lines";
    for (const std::string& name : names) {
        // PrintToString escapes unprintable bytes, so a failure message stays readable with random
        // names.
        SCOPED_TRACE(testing::PrintToString(name));
        std::size_t got =
            ProfileGetString(name.c_str(), nullptr, "", out, sizeof out, path.c_str());
        // What the junk holds is not known beforehand, so only the bound is checked: the count
        // stays below the buffer size, however long the key list or the value is.
        ASSERT_LT(got, sizeof out);
        got = ProfileGetString(name.c_str(), "k", "dflt", out, sizeof out, path.c_str());
        ASSERT_LT(got, sizeof out);
        ProfileGetInt(name.c_str(), "k", 0, path.c_str());
    }

    // The section is not in the junk, so it is appended and the original bytes have to remain as
    // an unchanged prefix. The check of the ending leaves open whether a line end was put in
    // between, which depends on the last byte of the junk.
    ASSERT_TRUE(ProfileWriteString("brenkor junk check", "k", "v", path.c_str()));
    std::string after = Get("junk.ini");
    EXPECT_EQ(after.substr(0, junk.size()), junk);
    EXPECT_TRUE(after.ends_with("[brenkor junk check]\r\nk=v\r\n"));
    EXPECT_EQ(ProfileGetString("brenkor junk check", "k", "", out, sizeof out, path.c_str()), 1u);
    EXPECT_STREQ(out, "v");
}

// ---- Every read sees the file as it is now ------------------------------------------------

// A change between two reads, however it is made, is seen by the second.
struct ChangeRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and receive
    // the path as their argument.
    void (*change)(const std::string& path);
    std::optional<std::string> after;  // nullopt: the fallback
};

// Truncates and rewrites the same file instead of putting a new one in its place. The temporary
// stream is closed at the end of the statement, so the bytes are written before a caller sets the
// file's time.
void Overwrite(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The rows differ in what gives the change away. "three" alters the size; "two" has the size of
// "one", so only the time tells them apart; the rename brings in a different file under the same
// path. The last two leave no regular file there, and the fallback is expected.
const ChangeRow kChangeRows[] = {
    {"RewrittenInPlaceLonger", [](const std::string& p) { Overwrite(p, "[a]\r\nk=three\r\n"); },
     "three"},
    {"RewrittenInPlaceSameSizeLaterTime",
     [](const std::string& p) {
         // The time is taken before the rewrite and then set one second later, because two quick
         // writes could otherwise end up with the same time on a coarse file clock.
         fs::file_time_type stamp = fs::last_write_time(p);
         Overwrite(p, "[a]\r\nk=two\r\n");
         fs::last_write_time(p, stamp + std::chrono::seconds(1));
     },
     "two"},
    {"ReplacedByRename",
     [](const std::string& p) {
         Overwrite(p + ".new", "[a]\r\nk=new\r\n");
         fs::rename(p + ".new", p);
     },
     "new"},
    {"WrittenThroughTheProfile",
     [](const std::string& p) { ASSERT_TRUE(ProfileWriteString("a", "k", "set", p.c_str())); },
     "set"},
    {"Removed", [](const std::string& p) { fs::remove(p); }, std::nullopt},
    {"ReplacedByANamedPipe",
     [](const std::string& p) {
         fs::remove(p);
         // Opening a pipe for reading normally blocks until a writer appears, and none does here,
         // so a read that simply opened the path would hang.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
     },
     std::nullopt},
};

class ProfileChangedFile : public ProfileDirTest, public testing::WithParamInterface<ChangeRow> {};

TEST_P(ProfileChangedFile, NextReadSeesTheChange) {
    Put("plan.ini", "[a]\r\nk=one\r\n");
    std::string path = PathOf("plan.ini");
    char out[32];
    // The first read has to succeed before the change, so that anything kept from it would be out
    // of date at the second read.
    ASSERT_EQ(ProfileGetString("a", "k", "gone", out, sizeof out, path.c_str()), 3u);
    ASSERT_STREQ(out, "one");

    GetParam().change(path);
    ProfileGetString("a", "k", "gone", out, sizeof out, path.c_str());
    EXPECT_EQ(std::string(out), GetParam().after.value_or("gone"));
}

INSTANTIATE_TEST_SUITE_P(Changes, ProfileChangedFile, testing::ValuesIn(kChangeRows),
                         RowName<ChangeRow>);

// A path that names no regular file reads as a missing file, at once, and is never replaced.
using ProfileNotAFile = ProfileDirTest;

TEST_F(ProfileNotAFile, NamedPipeAndDeviceReadAsMissing) {
    std::string pipe = PathOf("pipe.ini");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The two would hang a careless reader in different ways: the pipe has no writer, and
    // /dev/zero never reaches an end.
    for (const std::string& path : {pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        char out[16];
        EXPECT_EQ(ProfileGetString("a", "k", "none", out, sizeof out, path.c_str()), 4u);
        EXPECT_STREQ(out, "none");
        EXPECT_EQ(ProfileGetInt("a", "k", -7, path.c_str()), -7);
    }
    EXPECT_FALSE(ProfileWriteString("a", "k", "v", pipe.c_str()));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(ProfileNotAFile, FileLargerThanTheCapReadsAsMissing) {
    Put("large.ini", "[a]\r\nk=1\r\n");
    std::string path = PathOf("large.ini");
    // The cap is 64 times 2 to the 20, or 67108864 bytes, and this is one byte more. Growing the
    // file fills it with zeros, so the key in front is still intact and only the size can make the
    // read fail.
    fs::resize_file(path, (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
    EXPECT_EQ(ProfileGetInt("a", "k", -7, path.c_str()), -7);
    // A file too large to read must not be taken for an empty one, or the write would replace its
    // contents with a single key.
    EXPECT_FALSE(ProfileWriteString("a", "k", "2", path.c_str()));
    fs::resize_file(path, std::uintmax_t{64} << 20);
    // Exactly at the cap the file is read again, which pins the limit as inclusive.
    EXPECT_EQ(ProfileGetInt("a", "k", -7, path.c_str()), 1);
}

}  // namespace
}  // namespace platform
