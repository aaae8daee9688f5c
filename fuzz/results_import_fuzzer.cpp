// The import of kept passes on random lines: a line is taken or refused with a reason, and a pass
// taken is written back as a line that reads as the same pass.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "results/common/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    results::Result<results::PassRecord> pass = results::PassFromJson(line);
    if (!pass) {
        if (pass.error().message.empty()) {
            std::abort();
        }
        return 0;
    }
    const std::string written = results::PassToFallbackLine(*pass);
    results::Result<results::PassRecord> again = results::PassFromJson(written);
    if (!again || results::PassToFallbackLine(*again) != written) {
        std::abort();
    }
    return 0;
}
