// A reply cleaned for its cell, the texts of a row and the display decoder on random UTF-8 and
// GBK bytes: never longer than what came in, always valid UTF-8 for the screen.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "platform/text_codec.h"
#include "testrun/command_record.h"
#include "testrun/result_rows.h"

namespace {

using fuzz::Require;
bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// A plan text field as the station holds it: at most the buffer less its terminator.
void Fill(char (&field)[kPlanTextSize], FuzzedDataProvider& input) {
    std::string text = input.ConsumeRandomLengthString(kPlanTextSize - 1);
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CommandRecord record{};
    Fill(record.atCommand, input);
    Fill(record.setValue, input);
    Fill(record.description, input);
    Fill(record.returnValue, input);
    record.timeout = input.ConsumeIntegral<std::int32_t>();
    record.commandType = input.ConsumeIntegral<std::int32_t>();
    const int position = input.ConsumeIntegralInRange<int>(0, 255);
    const int passed = input.ConsumeIntegralInRange<int>(-1, 2);
    const int dispType = input.ConsumeIntegralInRange<int>(-1, 2);
    Fill(record.reply, input);
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::string cleaned = CleanReply(bytes);
    Require(cleaned.size() <= bytes.size(), "a cleaned reply is never longer");
    Require(ValidUtf8(platform::BytesToUnicode(bytes)), "the decoder gives UTF-8");
    Require(ValidUtf8(platform::BytesToUnicode(cleaned)), "a cleaned reply decodes to UTF-8");

    const ResultRowTexts row = CommandRowTexts(position, record, passed, dispType);
    Require(ValidUtf8(row.firstCell) && ValidUtf8(row.resultCell) && ValidUtf8(row.verdictCell),
            "a row's texts are UTF-8");
    return 0;
}
