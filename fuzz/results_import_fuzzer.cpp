// The import of kept passes on random lines: a line is taken or refused with a reason, and a pass
// taken is written back as a line that reads as the same pass.
#include <cstdint>
#include <string>

#include "fuzz/require.h"
#include "results/common/record_json.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    results::Result<results::PassRecord> pass = results::PassFromJson(line);
    if (!pass) {
        Require(!pass.error().message.empty(), "a refused line has a reason");
        return 0;
    }
    const std::string written = results::PassToFallbackLine(*pass);
    results::Result<results::PassRecord> again = results::PassFromJson(written);
    Require(again.ok(), "a pass written back is read again");
    Require(results::PassToFallbackLine(*again) == written, "a pass written back reads the same");
    return 0;
}
