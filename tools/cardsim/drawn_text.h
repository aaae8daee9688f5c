#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/distribution.h"

// A reply text with values drawn at each answer: "+CSQ: {normal(20,2.5)},99".
namespace cardsim {

struct DrawnText {
    std::vector<std::string> literals;  // the text around the values: one more than values
    std::vector<Distribution> values;
};

// Cuts a text at its {…} placeholders; "{{" stands for "{". On failure puts why into *error.
bool ParseDrawnText(std::string_view text, DrawnText* out, std::string* error);

// The text with each value drawn for an answer that has `earlier` answers of it before.
std::string Fill(const DrawnText& text, Sampler& sampler, long long earlier);

}  // namespace cardsim
