#pragma once

#include <string>
#include <string_view>

// Text as HTML element content or a quoted attribute value: &, <, >, " and ' as character
// references, so that no text from a database or a card can become markup.
std::string HtmlEscape(std::string_view text);
