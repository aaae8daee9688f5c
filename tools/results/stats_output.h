#pragma once

#include <string>

#include "results/common/pass_query.h"

// The stats command's text: one labelled figure per line, then the most frequent failures
// with their counts and their share of the FAIL passes. A figure that has nothing to be
// worked out from shows as "-".
std::string StatsText(const results::PassStats& stats);
