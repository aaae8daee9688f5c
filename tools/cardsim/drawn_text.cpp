/*
 * Splits a reply text into fixed pieces and distributions, then rebuilds it by alternating the
 * pieces with fresh draws. ParseDrawnText does the checking and touches *out only on success.
 */
#include "tools/cardsim/drawn_text.h"

#include <optional>

namespace cardsim {

bool ParseDrawnText(std::string_view text, DrawnText* out, std::string* error) {
    DrawnText parsed;
    parsed.literals.emplace_back();
    std::size_t i = 0;
    while (i < text.size()) {
        // Only '{' is special here, so a '}' outside a placeholder is copied as plain text.
        if (text[i] != '{') {
            parsed.literals.back() += text[i++];
        } else if (text.substr(i, 2) == "{{") {
            parsed.literals.back() += '{';
            i += 2;
        } else {
            std::size_t close = text.find('}', i);
            if (close == std::string_view::npos) {
                *error = "a { without its } (write {{ for a brace)";
                return false;
            }
            std::string_view placeholder = text.substr(i, close + 1 - i);
            std::optional<Distribution> value =
                ParseDistribution(placeholder.substr(1, placeholder.size() - 2), error);
            if (!value) {
                *error = std::string(placeholder) + ": " + *error;
                return false;
            }
            // Each value opens a new literal, even an empty one, which lets Fill read literals[i +
            // 1] after value i.
            parsed.values.push_back(*value);
            parsed.literals.emplace_back();
            i = close + 1;
        }
    }
    *out = std::move(parsed);
    return true;
}

std::string Fill(const DrawnText& text, Sampler& sampler, long long earlier) {
    // A parsed text has a first literal even if it was empty; a default-constructed DrawnText has
    // none.
    std::string out = text.literals.front();
    for (std::size_t i = 0; i < text.values.size(); ++i) {
        out += sampler.Draw(text.values[i], earlier);
        out += text.literals[i + 1];
    }
    return out;
}

}  // namespace cardsim
