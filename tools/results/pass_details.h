#pragma once

#include <string>

#include "results/common/pass_record.h"

// The show command's text: every field of the pass, one per line, then each command with its
// sent, expected and reply texts; replies as Unicode with control characters made visible.
std::string PassDetailsText(const results::PassRecord& record);
