#pragma once

#include <string>
#include <string_view>

#include "testrun/command_record.h"

// A row of the result list, as UTF-8 texts: the first cell, the result cell and the verdict
// cell (shown only in the command layout).
struct ResultRowTexts {
    std::string firstCell;
    std::string resultCell;
    std::string verdictCell;
};

// A reply made fit for one cell: every CR LF pair becomes a blank, then every "OK" goes. The
// scan steps over whole characters (UTF-8 when the reply is valid UTF-8, else GBK), so a
// match never starts on the second byte of a double-byte character. Bytes in, bytes out.
std::string CleanReply(std::string_view reply);

// The texts of a command's row. dispType 0 is the description layout, any other value the
// command layout; the number shown is position + 1.
ResultRowTexts CommandRowTexts(int position, const CommandRecord& record, int passed, int dispType);
