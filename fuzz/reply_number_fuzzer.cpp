// Finding the number of a reply, on any bytes with any pattern RE2 accepts: no crash, and a
// number found is one the reply holds, read back as the number it writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "fuzz/require.h"
#include "measure/number_text.h"
#include "measure/reply_pattern.h"

namespace {

using fuzz::Require;

void Look(std::shared_ptr<const re2::RE2> pattern, const std::string& reply) {
    measure::FoundNumber found = measure::NumberFinder(std::move(pattern)).Find(reply);
    Require(found.matched || (!found.value && found.text.empty()),
            "nothing matched, nothing found");
    Require(!found.value || *found.value == measure::ParseNumber(found.text),
            "the value is the text's number");
    Require(reply.find(found.text) != std::string::npos, "the text found is the reply's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string pattern = input.ConsumeRandomLengthString(64);
    const std::string reply = input.ConsumeRemainingBytesAsString();
    Look(nullptr, reply);
    std::string problem;
    if (std::shared_ptr<const re2::RE2> compiled = measure::CompilePattern(pattern, &problem)) {
        Look(std::move(compiled), reply);
    }
    return 0;
}
