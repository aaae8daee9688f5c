#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

// Numbers the card draws afresh at each answer, so that a station's measurements of a simulated
// card spread and drift as a real line's do. The written form is described in README.md.
namespace cardsim {

enum class Shape { kNormal, kUniform };

// "normal(MEAN,SD,…)" or "uniform(LOW,HIGH,…)".
struct Distribution {
    Shape shape = Shape::kNormal;
    double first = 0;   // the mean, or the low end
    double second = 1;  // the SD, or the high end
    double drift = 0;   // added to the mean (both ends) at each answer
    int decimals = 0;
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
};

// Reads one distribution; the whole text must be one. On failure puts why into *error.
std::optional<Distribution> ParseDistribution(std::string_view text, std::string* error);

// A seed that differs between cards started together and between runs.
std::uint64_t FreshSeed();

class Sampler {
public:
    explicit Sampler(std::uint64_t seed) : m_engine(seed) {}

    // A value as the card writes it, for an answer that has `earlier` answers of the same text
    // before it: drifted that many times, rounded to its decimals, kept within min and max.
    std::string Draw(const Distribution& distribution, long long earlier);

private:
    std::mt19937_64 m_engine;
};

}  // namespace cardsim
