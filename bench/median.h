#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The middle sample, so that a few scheduling hiccups do not move a result; 0 without samples.
inline double Median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

}  // namespace bench
