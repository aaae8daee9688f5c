// cardsim's script reader on random scripts: a script is read or refused with the number of a
// line that exists.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "tools/cardsim/script.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cardsim::ScriptError error;
    if (!cardsim::ParseScript(text, &error)) {
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        Require(error.line >= 1 && error.line <= lines, "a refusal names a line of the script");
        Require(!error.message.empty(), "a refusal has a reason");
    }
    return 0;
}
