#pragma once

#include <string>
#include <vector>

#include "results/common/pass_query.h"

// The list command's text: a header line, then one aligned line per pass in the order given:
// id, local start time with milliseconds, station, socket, card (IMEI or "-"), verdict, and
// the sent text of the failing command, or the reason of a FAIL or NONE that no command
// failed, or "-".
std::string ListingText(const std::vector<results::PassSummary>& passes);
