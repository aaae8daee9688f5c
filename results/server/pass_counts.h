#pragma once

#include <string>

// The counts the line's server keeps of its passes as they are stored (schema version 4), by
// hour, station, socket, plan, verdict and failing step, with each card's first pass and first
// judged pass marked, and durations in bins.
namespace results {

// The width of a duration's bin.
inline constexpr int kDurationBinMs = 100;

// The SQL that makes the count tables and the functions that keep them: brenkor.count_pass,
// for the station interface, and brenkor.recount, which makes them again from the passes.
std::string PassCountsSql();

// Only the functions, made again by a later step that changes them.
std::string PassCountFunctionsSql();

}  // namespace results
