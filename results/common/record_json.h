#pragma once

#include <string>

#include "results/common/pass_record.h"
#include "results/common/store_error.h"

namespace results {

// A pass as the JSON object of an export: {"id", "station", "socket", "startedAt", "endedAt",
// "durationMs", "plan": {...}, "loop": {...}|null, "card": {...}, "verdict", "reason",
// "storedBy" (only when the pass has it), "commands": [...]}, times in ISO 8601 UTC with
// milliseconds. Texts follow RecordText (record_text.h), so that bytes that are not text come
// back as they were; a command's "reply" is the card's text for reading and "replyHex" its
// exact bytes. withCommands false leaves "commands" out. One line, no trailing newline.
std::string PassToJson(const PassRecord& record, bool withCommands = true);

// A line of the fallback file: the whole pass, as exported.
std::string PassToFallbackLine(const PassRecord& record);
// Reads one line of a fallback file (or an exported object); a reply without "replyHex" is
// taken from "reply". A line that is not such an object is kBadInput, with the reason.
Result<PassRecord> PassFromJson(const std::string& line);

}  // namespace results
