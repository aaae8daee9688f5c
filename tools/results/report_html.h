#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The pieces the report's page is made of, shared by its sections. Labels and titles are the
// page's own HTML; a text from the records goes through Shown.
namespace report_html {

// A text from the records: Unicode whatever bytes it was stored as, and never markup.
std::string Shown(const std::string& text);

std::string Cell(const std::string& html, const char* type = nullptr);
std::string NumberCell(const std::string& text);
// A table's header row: each column's title and whether it holds numbers.
std::string Head(const std::vector<std::pair<const char*, bool>>& columns);

// A figure's tile: its value large, its label beneath; kind is a class that colours it.
std::string Figure(const std::string& value, const std::string& label, const char* kind = "");
std::string Section(const std::string& title, const std::string& note, const std::string& body,
                    const std::string& id = "");
// A canvas the page's script draws the named chart on; for a measurement's charts, its index
// among the data's "measures".
std::string Chart(const char* name, std::optional<std::size_t> measure = std::nullopt);
std::string Empty(const char* text);

}  // namespace report_html
