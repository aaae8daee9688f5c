// cardsim's script reader on random scripts: a script is read or refused with the number of a
// line that exists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/cardsim/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cardsim::ScriptError error;
    if (!cardsim::ParseScript(text, &error)) {
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        if (error.line < 1 || error.line > lines || error.message.empty()) {
            std::abort();
        }
    }
    return 0;
}
