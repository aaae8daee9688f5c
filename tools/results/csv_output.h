#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/common/pass_record.h"

// Passes as RFC 4180 CSV for spreadsheet programs: fields with a comma, a quote, CR or LF in
// quotes with their quotes doubled, CRLF at the end of every line.

// UTF-8 files start with a byte-order mark so that spreadsheet programs read them as UTF-8;
// code page 936 files have none.
enum class CsvEncoding { kUtf8, kGbk };

// Cells as a spreadsheet program is to read them. kGuarded: a cell that starts with `=`, `+`,
// `-`, `@`, a tab or a CR gets a `'` in front, so that a reply or an IMEI a card chose is
// shown as text and never run as a formula. kRaw: every cell exactly as recorded, for scripts.
enum class CsvCells { kGuarded, kRaw };

// The text quoted where RFC 4180 needs it, nothing else changed.
std::string CsvField(std::string_view text);
// One cell: guarded as cells says, then quoted.
std::string CsvCell(std::string_view text, CsvCells cells);
// The fields of one line, as cells says, with the CRLF.
std::string CsvLine(const std::vector<std::string>& fields, CsvCells cells = CsvCells::kGuarded);

// A measurement's column in the rows of passes: its name and unit, "RSSI [asu]".
struct MeasureColumn {
    std::string name;
    std::optional<std::string> unit;

    auto operator<=>(const MeasureColumn&) const = default;
};

// What the lines hold: one row per pass, or one per command (the pass's identifying columns
// and the command's fields, its measurement and check among them) when commandRows. A pass's
// row has a column for each measurement, its value. storedBy adds a last column, the server
// login that stored the pass, for passes read from the line's server.
struct CsvColumns {
    bool commandRows = false;
    bool storedBy = false;
    std::vector<MeasureColumn> measures;
};

std::string CsvHeader(const CsvColumns& columns);
// The pass's line, or one line per command (none for a pass without commands). Times are ISO
// 8601 UTC as in the JSON export; card attributes other than the IMEI go into one column as
// "name=value; ...", so that lines can be written before every pass has been seen.
std::string CsvLines(const results::PassRecord& record, const CsvColumns& columns, CsvCells cells);

// What the file starts with.
std::string_view CsvPreamble(CsvEncoding encoding);
// UTF-8 text in the file's encoding.
std::string CsvEncode(const std::string& utf8, CsvEncoding encoding);
