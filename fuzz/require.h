#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken property says which before the run stops on it, keeping the input that broke it.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
