/*
 * Stores and fetches typed values as text in an INI file, passing the file name to the platform's
 * profile calls anew for each operation. Writes of numbers and pairs are turned into text and end
 * in the const char* WriteString. Pairs, ranges and buffers are read as strings first and then
 * taken apart, while reals are fetched into a smaller area of their own and integers come straight
 * from the platform call.
 */
#include "support/profile.h"

#include <algorithm>
#include <cstring>

#include "platform/c_number.h"
#include "platform/private_profile.h"

namespace {

// The limits handed to the profile call must stay within the area that receives the text: 6000 or
// 10000 for kStringArea, 60 for kRealArea.
constexpr std::size_t kStringArea = 10000;
constexpr std::size_t kStringLimit = 6000;
constexpr std::size_t kStagingArea = 300;
constexpr std::size_t kRealArea = 100;
constexpr std::size_t kRealLimit = 60;
constexpr float kRangeLow = -9999.0f;
constexpr float kRangeHigh = 9999.0f;

// scanf's "%f": leading white space skipped; false when no number stands there.
bool ScanFloat(const char*& text, float* value) {
    const char* end = nullptr;
    float scanned = platform::ParseCFloat(text, &end);
    // No progress means no number was found. Leaving *value and text alone here is what lets the
    // pair readers keep a field's former contents.
    if (end == text) {
        return false;
    }
    *value = scanned;
    text = end;
    return true;
}

// scanf's "%f,%f" into first and second.
void ScanPair(const char* text, float* first, float* second) {
    // "1.5,2.5" sets both; "1.5" sets first alone; "abc,2" sets neither, as the second number is
    // reached just after a scanned first one and a comma directly behind it.
    if (ScanFloat(text, first) && *text == ',') {
        ++text;
        ScanFloat(text, second);
    }
}

std::string Fixed(double value) {
    return platform::FormatCFixed(value, 6, 2);
}

}  // namespace

CProfile::CProfile(const char* fileName) : m_strFileName(fileName ? fileName : "") {}

CProfile::~CProfile() {
    m_strFileName.clear();
}

bool CProfile::SetFileName(const char* name) {
    m_strFileName = name ? name : "";
    return true;
}

bool CProfile::SetFileName(std::string name) {
    m_strFileName = std::move(name);
    return true;
}

int CProfile::WriteInt(const char* section, const char* key, int value) {
    return WriteString(section, key, std::to_string(value).c_str());
}

int CProfile::WriteDouble(const char* section, const char* key, double value) {
    return WriteString(section, key, Fixed(value).c_str());
}

int CProfile::WriteString(const char* section, const char* key, std::string value) {
    return WriteString(section, key, value.c_str());
}

// The arguments come in the reverse of the file's order: second 9 and first 1 put the 1 before the
// comma.
int CProfile::WritePair(const char* section, const char* key, float second, float first) {
    std::string text = Fixed(first) + "," + Fixed(second);
    return WriteString(section, key, text.c_str());
}

int CProfile::WriteString(const char* section, const char* key, const char* value) {
    return platform::ProfileWriteString(section, key, value, m_strFileName.c_str()) ? 1 : 0;
}

int CProfile::WriteDouble(std::string section, std::string key, double value) {
    return WriteDouble(section.c_str(), key.c_str(), value);
}

int CProfile::WriteInt(std::string section, std::string key, int value) {
    return WriteInt(section.c_str(), key.c_str(), value);
}

int CProfile::WritePair(std::string section, std::string key, float second, float first) {
    return WritePair(section.c_str(), key.c_str(), second, first);
}

int CProfile::WriteString(std::string section, std::string key, const char* value) {
    return WriteString(section.c_str(), key.c_str(), value);
}

int CProfile::WriteString(std::string section, std::string key, std::string value) {
    // The std::string argument selects the overload with const char* names and a std::string
    // value, which then forwards to the const char* one.
    return WriteString(section.c_str(), key.c_str(), std::string(value));
}

int CProfile::WriteFloat(std::string section, std::string key, float value) {
    return WriteFloat(section.c_str(), key.c_str(), value);
}

int CProfile::WriteFloat(const char* section, const char* key, float value) {
    return WriteString(section, key, Fixed(static_cast<double>(value)).c_str());
}

// The limit counts the terminating zero, so 6000 yields at most 5999 bytes. A missing key and an
// empty value both give an empty text and false.
bool CProfile::ReadStringLimited(const char* section, const char* key, std::string* value,
                                 std::size_t limit) {
    char area[kStringArea] = {};
    std::size_t copied =
        platform::ProfileGetString(section, key, "", area, limit, m_strFileName.c_str());
    *value = area;
    return copied > 0;
}

bool CProfile::ReadString(const char* section, const char* key, std::string* value) {
    return ReadStringLimited(section, key, value, kStringLimit);
}

bool CProfile::ReadInt(const char* section, const char* key, int* value) {
    *value = platform::ProfileGetInt(section, key, kMissingInt, m_strFileName.c_str());
    // The result carries no news: a caller detects a missing key by comparing with kMissingInt,
    // and a stored -9999 looks the same.
    return true;
}

// Shared by the double and float readers. True tells that some text was present, of which at most
// 59 bytes are parsed.
bool CProfile::ReadReal(const char* section, const char* key, double* value) {
    char area[kRealArea] = {};
    if (platform::ProfileGetString(section, key, "", area, kRealLimit, m_strFileName.c_str()) ==
        0) {
        *value = kMissingReal;
        return false;
    }
    *value = platform::ParseCDouble(area);
    return true;
}

bool CProfile::ReadDouble(const char* section, const char* key, double* value) {
    return ReadReal(section, key, value);
}

bool CProfile::ReadStringBuffer(const char* section, const char* key, char* buffer,
                                std::size_t size) {
    char staging[kStagingArea] = {};
    std::string text;
    ReadString(section, key, &text);
    // First cut, to the staging area: a 400-byte value keeps 299 bytes. With a buffer of 260 the
    // second cut leaves 259 and the zero.
    std::size_t length = std::min(std::strlen(text.c_str()), kStagingArea - 1);
    std::memcpy(staging, text.data(), length);
    // Must come before size - 1, which would wrap round to a huge number for 0.
    if (size == 0) {
        return true;
    }
    length = std::min(length, size - 1);
    std::memcpy(buffer, staging, length);
    buffer[length] = '\0';
    return true;
}

bool CProfile::ReadPair(const char* section, const char* key, FloatPair* value) {
    std::string text;
    ReadString(section, key, &text);
    // Fields that cannot be scanned keep what the caller put there, so preset them when the key
    // may be missing.
    ScanPair(text.c_str(), &value->first, &value->second);
    return true;
}

bool CProfile::ReadInt(std::string section, const char* key, int* value) {
    *value = platform::ProfileGetInt(section.c_str(), key, kMissingInt, m_strFileName.c_str());
    return true;
}

bool CProfile::ReadDouble(std::string section, const char* key, double* value) {
    return ReadReal(section.c_str(), key, value);
}

bool CProfile::ReadString(std::string section, const char* key, std::string* value) {
    // Calls the limited read directly because the const char* form would cut the value at 5999
    // bytes.
    return ReadStringLimited(section.c_str(), key, value, kStringArea);
}

bool CProfile::ReadRange(std::string section, const char* key, FloatPair* value) {
    std::string text;
    ReadString(section.c_str(), key, &text);
    const char* scan = text.c_str();
    // An open side gets the far bound: ",5" becomes -9999 to 5 and "5," becomes 5 to 9999. The
    // emptiness tests are needed because front() and back() are undefined on an empty string; an
    // empty text falls through to ScanPair and changes nothing.
    if (!text.empty() && text.front() == ',') {
        ++scan;
        ScanFloat(scan, &value->second);
        value->first = kRangeLow;
    } else if (!text.empty() && text.back() == ',') {
        ScanFloat(scan, &value->first);
        value->second = kRangeHigh;
    } else {
        ScanPair(scan, &value->first, &value->second);
    }
    return true;
}

bool CProfile::ReadFloat(std::string section, const char* key, float* value) {
    double real = 0.0;
    bool read = ReadReal(section.c_str(), key, &real);
    *value = static_cast<float>(real);
    return read;
}
