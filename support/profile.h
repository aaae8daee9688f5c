#pragma once

#include <cstddef>
#include <string>

// Two reals of one key, stored in reverse of the order they are written in the file.
struct FloatPair {
    float second;  // the number written second
    float first;   // the number written first
};

// Typed access to the keys of one INI file. It holds only the file's name: every operation
// goes to the file anew, so several threads may read through one object.
//
// Reads report a missing key through defaults: -9999 for integers, -9999.0 for reals and an
// empty text for strings. Writes return non-zero on success. Operations that forward to
// another one, or read through ReadString, call the const char* form virtually, so a subclass
// that overrides it sees every read.
class CProfile {
public:
    static constexpr int kMissingInt = -9999;
    static constexpr double kMissingReal = -9999.0;

    explicit CProfile(const char* fileName);
    virtual ~CProfile();

    virtual bool SetFileName(const char* name);
    virtual bool SetFileName(std::string name);

    virtual int WriteInt(const char* section, const char* key, int value);
    virtual int WriteDouble(const char* section, const char* key, double value);
    virtual int WriteString(const char* section, const char* key, std::string value);
    virtual int WritePair(const char* section, const char* key, float second, float first);
    virtual int WriteString(const char* section, const char* key, const char* value);
    virtual int WriteDouble(std::string section, std::string key, double value);
    virtual int WriteInt(std::string section, std::string key, int value);
    virtual int WritePair(std::string section, std::string key, float second, float first);
    virtual int WriteString(std::string section, std::string key, const char* value);
    virtual int WriteString(std::string section, std::string key, std::string value);
    virtual int WriteFloat(std::string section, std::string key, float value);
    virtual int WriteFloat(const char* section, const char* key, float value);

    // At most 5999 bytes of the value; true when at least one byte was read.
    virtual bool ReadString(const char* section, const char* key, std::string* value);
    // Always true; a missing key stores -9999.
    virtual bool ReadInt(const char* section, const char* key, int* value);
    // False, storing -9999.0, when the key is missing or empty.
    virtual bool ReadDouble(const char* section, const char* key, double* value);
    // Copies the value into buffer, cut to 299 bytes and to size - 1, always terminated when
    // size > 0. Always true; a missing key leaves an empty text.
    virtual bool ReadStringBuffer(const char* section, const char* key, char* buffer,
                                  std::size_t size);
    // Scans "first,second"; a number that cannot be scanned leaves its field. Always true.
    virtual bool ReadPair(const char* section, const char* key, FloatPair* value);
    virtual bool ReadInt(std::string section, const char* key, int* value);
    virtual bool ReadDouble(std::string section, const char* key, double* value);
    // As the const char* form, but up to 9999 bytes.
    virtual bool ReadString(std::string section, const char* key, std::string* value);
    // As ReadPair, but ",x" gives first -9999.0 and "x," gives second 9999.0.
    virtual bool ReadRange(std::string section, const char* key, FloatPair* value);
    virtual bool ReadFloat(std::string section, const char* key, float* value);

    template <std::size_t N>
    bool ReadStringBuffer(const char* section, const char* key, char (&buffer)[N]) {
        return ReadStringBuffer(section, key, buffer, N);
    }

    const std::string& FileName() const { return m_strFileName; }

private:
    bool ReadReal(const char* section, const char* key, double* value);
    bool ReadStringLimited(const char* section, const char* key, std::string* value,
                           std::size_t limit);

    std::string m_strFileName;
};
