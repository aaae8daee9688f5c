#pragma once

#include <string>
#include <vector>

// Rows of UTF-8 cells as lines of aligned columns for a terminal, two blanks apart; the last
// column is not padded. A Chinese character takes two columns, as terminals draw it.
std::string AlignedColumns(const std::vector<std::vector<std::string>>& rows);
