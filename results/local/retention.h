#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "results/common/results_config.h"
#include "results/common/store_error.h"
#include "results/local/result_store.h"

namespace results {

// How long a station keeps its passes. With a line's server, the passes it has confirmed go
// after retain_days (90 unless set); a pass it has not confirmed stays whatever its age.
// Without one, a pass is removed only when the IT has set both retain_days and
// retain_unforwarded = yes: the file is then the only record.
struct Retention {
    static constexpr int kDefaultDays = 90;
    static constexpr int kMostDays = 36500;

    int days = kDefaultDays;
    ResultStore::PruneScope scope = ResultStore::PruneScope::kConfirmed;

    // Passes started before this are due to go.
    std::int64_t BeforeMs(std::int64_t nowMs) const;
};

// The rule from $BRENKOR_RESULTS_RETAIN_DAYS (when set and not empty) or the configuration
// file's `retain_days` (a number of days from 1 to kMostDays, or `forever`) and
// `retain_unforwarded` (yes or no); nullopt when nothing is to be removed. A value that cannot
// be read is kBadInput, naming it: then nothing is removed either.
Result<std::optional<Retention>> RetentionFor(bool withServer,
                                              const std::string& configFile = kResultsConfigFile);

// The rule in words, for the station's journal.
std::string RetentionText(const std::optional<Retention>& retention);

}  // namespace results
