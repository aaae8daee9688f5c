/*
 * Turns two settings into the rule by which old passes are removed. The number of days comes from
 * the environment first, then from the configuration file; whether unconfirmed passes may go comes
 * from the file alone. RetentionFor checks both texts before it decides, then combines them with
 * the presence of a server into a day count and a prune scope, or into nullopt when nothing may
 * go. BeforeMs gives the cut-off time of such a rule and RetentionText its wording.
 */
#include "results/local/retention.h"

#include <charconv>
#include <cstdlib>

namespace results {
namespace {

constexpr const char* kDaysVariable = "BRENKOR_RESULTS_RETAIN_DAYS";
constexpr const char* kDaysKey = "retain_days";
constexpr const char* kUnforwardedKey = "retain_unforwarded";
constexpr const char* kForever = "forever";
constexpr std::int64_t kDayMs = 24 * 3'600'000LL;

StoreError BadValue(const std::string& where, const std::string& value, const std::string& want) {
    return {StoreError::Kind::kBadInput,
            where + " is \"" + value + "\": " + want + "; no pass is removed until it is mended"};
}

// Days, or nullopt for forever.
Result<std::optional<int>> ReadDays(const std::string& where, const std::string& value) {
    if (value == kForever) {
        return std::optional<int>();
    }
    int days = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
    // from_chars takes no leading space or plus sign and stops at the first character that is no
    // digit, so end must reach the end of the text: "90" passes, "90d" stops at the d and is
    // refused. Empty text and overflow come back in error.
    if (error != std::errc() || end != value.data() + value.size() || days < 1 ||
        days > Retention::kMostDays) {
        return BadValue(where, value,
                        "it must be a number of days from 1 to " +
                            std::to_string(Retention::kMostDays) + ", or " + kForever);
    }
    return std::optional<int>(days);
}

}  // namespace

std::int64_t Retention::BeforeMs(std::int64_t nowMs) const {
    // The product is 64-bit because kDayMs is: kMostDays makes 3,153,600,000,000 ms, far beyond an
    // int.
    return nowMs - days * kDayMs;
}

Result<std::optional<Retention>> RetentionFor(bool withServer, const std::string& configFile) {
    std::optional<std::string> daysText;
    std::string where;
    const char* fromEnvironment = std::getenv(kDaysVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        daysText = fromEnvironment;
        where = std::string("$") + kDaysVariable;
    } else {
        daysText = ConfigFileValue(configFile, kDaysKey);
        where = configFile + ": " + kDaysKey;
    }
    std::optional<int> days = Retention::kDefaultDays;
    if (daysText) {
        Result<std::optional<int>> read = ReadDays(where, *daysText);
        if (!read) {
            return read.error();
        }
        days = *read;
    }
    // Read even when days is forever or a server is there, so that a wrong word is reported and
    // not passed over.
    bool unforwarded = false;
    if (std::optional<std::string> text = ConfigFileValue(configFile, kUnforwardedKey)) {
        if (*text != "yes" && *text != "no") {
            return BadValue(configFile + ": " + kUnforwardedKey, *text, "it must be yes or no");
        }
        unforwarded = *text == "yes";
    }
    if (!days) {
        return std::optional<Retention>();
    }
    if (withServer) {
        return std::optional<Retention>(Retention{*days, ResultStore::PruneScope::kConfirmed});
    }
    // The file is the only record: kept unless the IT said both.
    if (!daysText || !unforwarded) {
        // The default of 90 days does not count here: daysText must hold a value of its own.
        return std::optional<Retention>();
    }
    return std::optional<Retention>(Retention{*days, ResultStore::PruneScope::kEvery});
}

std::string RetentionText(const std::optional<Retention>& retention) {
    if (!retention) {
        return "every pass kept";
    }
    std::string days = std::to_string(retention->days) + (retention->days == 1 ? " day" : " days");
    if (retention->scope == ResultStore::PruneScope::kConfirmed) {
        return "passes the server has confirmed removed after " + days;
    }
    return "passes removed after " + days + ", also those no server has confirmed";
}

}  // namespace results
