/*
 * Turns the written form of a distribution into a checked Distribution and draws values from it as
 * text. ParseDistribution reads the two leading numbers, then the named options in whatever order
 * they come, and compares values with each other only when all are known. Sampler::Draw relies on
 * those checks: the standard generators need a positive SD and a low end below the high end, and
 * the bounds must be writable with the chosen decimals. Each draw advances the sampler's engine,
 * so its results depend on the order of the calls.
 */
#include "tools/cardsim/distribution.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/c_number.h"
#include "platform/whole_number.h"
#include "tools/cardsim/command_lines.h"

namespace cardsim {

namespace {

// Far beyond anything a card measures; it keeps a uniform's width within what <random> takes
// and a written value short.
constexpr double kLargestParameter = 1e9;
constexpr int kMostDecimals = 9;

// from_chars ignores the locale and takes neither leading blanks nor a plus sign. It stops at the
// first character that does not fit, so "5x" is caught by comparing ptr with end, and it accepts
// "inf" and "nan", hence the test for a finite value.
std::optional<double> ParameterNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) ||
        std::abs(value) > kLargestParameter) {
        return std::nullopt;
    }
    return value;
}

// Whether the value is written exactly with this many decimals, so that a bound printed as a
// drawn value is the bound itself.
bool WrittenExactly(double value, int decimals) {
    // With one decimal 0.25 scales to 2.5, which is 0.5 from a whole number, and is refused; with
    // two it scales to 25 and passes. The tolerance, which grows with the value, allows for
    // decimals such as 0.1 that have no exact binary form.
    double scaled = value * std::pow(10.0, decimals);
    return std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::abs(scaled));
}

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one. The parts are
// views into the caller's text and hold no copy.
std::vector<std::string_view> SplitArguments(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t comma = text.find(',');
        parts.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<Distribution> ParseDistribution(std::string_view text, std::string* error) {
    text = Trim(text);
    std::size_t open = text.find('(');
    if (open == std::string_view::npos || !text.ends_with(')')) {
        *error = "expected normal(MEAN,SD) or uniform(LOW,HIGH)";
        return std::nullopt;
    }
    Distribution distribution;
    std::string_view name = Trim(text.substr(0, open));
    if (name == "uniform") {
        distribution.shape = Shape::kUniform;
    } else if (name != "normal") {
        *error = "unknown distribution '" + std::string(name) + "' (normal or uniform)";
        return std::nullopt;
    }
    bool normal = distribution.shape == Shape::kNormal;
    // Takes what lies between the brackets: "normal(5,1)" has 11 characters with the bracket at 6,
    // so 11 - 6 - 2 = 3 characters, "5,1", remain.
    std::vector<std::string_view> arguments =
        SplitArguments(text.substr(open + 1, text.size() - open - 2));
    // An equals sign here means an option stands where a number belongs, as in "normal(5,dp=1)";
    // that gets a message about the order, not one about a bad number.
    if (arguments.size() < 2 || arguments[0].find('=') != std::string_view::npos ||
        arguments[1].find('=') != std::string_view::npos) {
        *error = normal ? "normal wants MEAN,SD before its options"
                        : "uniform wants LOW,HIGH before its options";
        return std::nullopt;
    }
    auto number = [&](std::string_view argument, double* out) {
        std::optional<double> value = ParameterNumber(argument);
        if (!value) {
            *error = "'" + std::string(argument) + "' is not a number from -1e9 to 1e9";
            return false;
        }
        *out = *value;
        return true;
    };
    if (!number(arguments[0], &distribution.first) || !number(arguments[1], &distribution.second)) {
        return std::nullopt;
    }
    std::vector<std::string_view> given;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        std::size_t equals = arguments[i].find('=');
        std::string_view option = Trim(arguments[i].substr(0, equals));
        std::string_view value =
            equals == std::string_view::npos ? "" : Trim(arguments[i].substr(equals + 1));
        // Null stands for dp= as well as for an unknown name. The next check refuses the unknown
        // ones, so further down a null target can only mean dp=, which is a whole number and is
        // read separately.
        double* target = option == "drift" ? &distribution.drift
                         : option == "min" ? &distribution.min
                         : option == "max" ? &distribution.max
                                           : nullptr;
        if (equals == std::string_view::npos || (option != "dp" && !target)) {
            *error = "'" + std::string(arguments[i]) + "' is not one of drift=, dp=, min=, max=";
            return std::nullopt;
        }
        if (std::find(given.begin(), given.end(), option) != given.end()) {
            *error = std::string(option) + "= given twice";
            return std::nullopt;
        }
        given.push_back(option);
        if (!target) {
            std::optional<int> decimals = platform::WholeNumber(value, 0, kMostDecimals);
            if (!decimals) {
                *error = "dp= wants a number from 0 to " + std::to_string(kMostDecimals);
                return std::nullopt;
            }
            distribution.decimals = *decimals;
        } else if (!number(value, target)) {
            return std::nullopt;
        }
    }
    if (normal && distribution.second <= 0) {
        *error = "normal wants an SD above 0";
        return std::nullopt;
    }
    if (!normal && distribution.first >= distribution.second) {
        *error = "uniform wants LOW below HIGH";
        return std::nullopt;
    }
    // A bound that was not given is infinite, so this cannot fail when only one of them is set.
    if (distribution.min > distribution.max) {
        *error = "min= is above max=";
        return std::nullopt;
    }
    // Has to wait until all options are read, since dp= may come after min=. For example, min=0.5
    // without dp= is refused, because the default is 0 decimals.
    for (double bound : {distribution.min, distribution.max}) {
        if (std::isfinite(bound) && !WrittenExactly(bound, distribution.decimals)) {
            *error = "min= and max= want no more decimals than dp= gives";
            return std::nullopt;
        }
    }
    return distribution;
}

std::uint64_t FreshSeed() {
    // Cards started together differ by their pids, runs one after another by the clock.
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The product is formed before the xor and wraps around at 64 bits, which is well defined for
    // unsigned numbers.
    return static_cast<std::uint64_t>(ticks) * 0x9E3779B97F4A7C15ull ^
           static_cast<std::uint64_t>(getpid());
}

std::string Sampler::Draw(const Distribution& distribution, long long earlier) {
    // The first answer has no drift. With a mean of 20, a drift of 0.5 and 4 earlier answers the
    // shift is 2, so this value is drawn around 22.
    double shift = distribution.drift * static_cast<double>(earlier);
    double value = 0;
    if (distribution.shape == Shape::kNormal) {
        // Built anew for each draw because the mean moves; the spread stays the same.
        value = std::normal_distribution<double>(distribution.first + shift,
                                                 distribution.second)(m_engine);
    } else {
        value = std::uniform_real_distribution<double>(distribution.first + shift,
                                                       distribution.second + shift)(m_engine);
    }
    // With one decimal, 12.345 becomes 123.45, rounds to 123 and gives 12.3. Clamping after the
    // rounding keeps the result within the bounds, where rounding last could step over one.
    double scale = std::pow(10.0, distribution.decimals);
    value = std::clamp(std::round(value * scale) / scale, distribution.min, distribution.max);
    // A value rounded up to zero from below is -0, which no card writes; adding 0 makes it 0.
    return platform::FormatCFixed(value + 0.0, 0, distribution.decimals);
}

}  // namespace cardsim
