// A fuzz target with a planted fault: any input holding the byte 'X' breaks it.
#include <cstdint>
#include <cstring>

#include "fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Require(size == 0 || std::memchr(data, 'X', size) == nullptr, "no X in the input");
    return 0;
}
