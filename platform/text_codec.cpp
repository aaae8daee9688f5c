#include "platform/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// glibc's CP936 rather than GBK or GB18030: it maps 0x80 to the euro sign as Windows does.
constexpr const char* kCodePage936 = "CP936";

// Converts with iconv, putting `substitute` in place of each input unit that cannot be
// converted; `unitOf` tells how many input bytes to skip at a bad position.
template <typename UnitOf>
std::string Convert(const char* to, const char* from, std::string_view input,
                    std::string_view substitute, UnitOf unitOf) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(input);
    }
    std::string output;
    output.reserve(input.size() * 2);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        int error = errno;
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG) {
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut short at the end): step over it.
        output.append(substitute);
        std::size_t skip = std::min(unitOf(std::string_view(in, inLeft)), inLeft);
        in += skip;
        inLeft -= skip;
    }
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &out, &outLeft);
    output.append(buffer, static_cast<std::size_t>(out - buffer));
    ::iconv_close(cd);
    return output;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = Utf8SequenceLength(lead);
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;  // overlong forms, surrogates and values past Unicode
        }
        i += length;
    }
    return true;
}

std::string BytesToUnicode(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    // A bad double-byte character is one unit when it has a lead and a valid trail byte,
    // otherwise the first byte alone, so the next character is not swallowed.
    return Convert("UTF-8", kCodePage936, bytes, kReplacement, [](std::string_view rest) {
        if (rest.size() >= 2) {
            auto lead = static_cast<unsigned char>(rest[0]);
            auto trail = static_cast<unsigned char>(rest[1]);
            if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                return std::size_t{2};
            }
        }
        return std::size_t{1};
    });
}

std::string UnicodeToBytes(std::string_view utf8) {
    // An unencodable character is skipped whole; a broken sequence only as far as its
    // continuation bytes go, so the text after it is kept.
    return Convert(kCodePage936, "UTF-8", utf8, "?", [](std::string_view rest) {
        std::size_t length =
            std::max<std::size_t>(Utf8SequenceLength(static_cast<unsigned char>(rest[0])), 1);
        std::size_t skip = 1;
        while (skip < length && skip < rest.size() &&
               (static_cast<unsigned char>(rest[skip]) & 0xC0) == 0x80) {
            ++skip;
        }
        return skip;
    });
}

}  // namespace platform
