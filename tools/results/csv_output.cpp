/*
 * Turns pass records into CSV text, kept in UTF-8 until CsvEncode converts a finished piece to the
 * file's encoding. PassFields or CommandFields lists a row's values, CsvLines appends the optional
 * ones, and CsvLine guards, quotes and joins them. Values meet the names in CsvHeader by position
 * alone, so a column added, moved or dropped on one side has to change on the other too. A caller
 * writes CsvPreamble, then the header, then each record's lines, passing the same CsvColumns to
 * header and lines. No state is kept between calls.
 */
#include "tools/results/csv_output.h"

#include "platform/text_codec.h"
#include "results/common/utc_time.h"
#include "tools/results/measure_output.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The IMEI is left out because it has the card column to itself. The map yields names in sorted
// order, so equal cards give equal text: b=2 and a=1 become "a=1; b=2".
std::string OtherAttributes(const std::map<std::string, std::string>& card) {
    std::string text;
    for (const auto& [name, value] : card) {
        if (name == results::kImeiAttribute) {
            continue;
        }
        text += (text.empty() ? "" : "; ") + name + "=" + value;
    }
    return text;
}

std::string Imei(const results::PassRecord& record) {
    auto imei = record.card.find(results::kImeiAttribute);
    return imei != record.card.end() ? imei->second : std::string();
}

// A missing value becomes an empty cell, not 0, so it can't be mistaken for a measured zero.
std::string Number(std::optional<double> value) {
    return value ? MeasureValueText(*value) : std::string();
}

// Sixteen values in the order of the second name list in CsvHeader. A pass without a loop still
// fills both loop columns, with empty text, so that later values keep their places.
std::vector<std::string> PassFields(const results::PassRecord& record) {
    return {record.id,
            record.station,
            std::to_string(record.socket),
            results::IsoUtc(record.startedAtMs),
            results::IsoUtc(record.endedAtMs),
            std::to_string(record.durationMs),
            record.plan.path,
            record.plan.sha256,
            record.plan.title,
            std::to_string(record.plan.dispType),
            record.loop ? std::to_string(record.loop->index) : "",
            record.loop ? std::to_string(record.loop->total) : "",
            Imei(record),
            OtherAttributes(record.card),
            results::VerdictName(record.verdict),
            record.reason.value_or("")};
}

// Matches the first name list in CsvHeader. A command without a measurement leaves four cells
// empty and one without a check three, rather than shortening the row. The reply is converted from
// bytes first, since CsvEncode expects the whole row in one encoding.
std::vector<std::string> CommandFields(const results::PassRecord& record,
                                       const results::CommandResult& command) {
    return {record.id,
            record.station,
            std::to_string(record.socket),
            results::IsoUtc(record.startedAtMs),
            Imei(record),
            results::VerdictName(record.verdict),
            std::to_string(command.position),
            command.section,
            command.description,
            std::to_string(command.commandType),
            command.sent,
            command.expected,
            platform::BytesToUnicode(command.reply),
            results::OutcomeName(command.outcome),
            std::to_string(command.attempts),
            std::to_string(command.elapsedMs),
            command.measurement ? command.measurement->name : "",
            command.measurement ? Number(command.measurement->value) : "",
            command.measurement ? command.measurement->unit.value_or("") : "",
            command.measurement ? results::OutcomeName(command.measurement->outcome) : "",
            command.check ? command.check->kind : "",
            command.check ? command.check->value.value_or("") : "",
            command.check ? results::OutcomeName(command.check->outcome) : ""};
}

// The pass's value of each measurement column; empty where it has none.
std::vector<std::string> MeasureFields(const results::PassRecord& record,
                                       const std::vector<MeasureColumn>& columns) {
    std::vector<std::string> fields;
    for (const MeasureColumn& column : columns) {
        std::string field;
        for (const results::CommandResult& command : record.commands) {
            const auto& m = command.measurement;
            // Name and unit must both match, so the same name in two units fills two columns. The
            // first matching command decides: if its value is missing, the cell stays empty and
            // later commands are not looked at.
            if (m && m->name == column.name && m->unit == column.unit) {
                field = Number(m->value);
                break;
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        // A quote is written twice inside the enclosing pair: a"b becomes "a""b".
        if (c == '"') {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string CsvCell(std::string_view text, CsvCells cells) {
    // The empty test has to come before front(), which is undefined on an empty view. Guarding
    // precedes quoting so that the apostrophe lands inside the quotes: =A1,B1 becomes "'=A1,B1".
    // Negative numbers are guarded as well, -71 becoming '-71.
    if (cells == CsvCells::kGuarded && !text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        return CsvField("'" + std::string(text));
    }
    return CsvField(text);
}

std::string CsvLine(const std::vector<std::string>& fields, CsvCells cells) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i ? "," : "") + CsvCell(fields[i], cells);
    }
    return line.append(kLineEnd);
}

std::string CsvHeader(const CsvColumns& columns) {
    std::vector<std::string> names =
        columns.commandRows
            ? std::vector<std::string>{"id",          "station",        "socket",
                                       "startedAt",   "card",           "verdict",
                                       "position",    "section",        "description",
                                       "commandType", "sent",           "expected",
                                       "reply",       "outcome",        "attempts",
                                       "elapsedMs",   "measurement",    "value",
                                       "unit",        "measureOutcome", "check",
                                       "checkValue",  "checkOutcome"}
            : std::vector<std::string>{"id",        "station",    "socket",    "startedAt",
                                       "endedAt",   "durationMs", "planPath",  "planSha256",
                                       "planTitle", "dispType",   "loopIndex", "loopTotal",
                                       "card",      "attributes", "verdict",   "reason"};
    // Command rows carry their measurement in fixed columns, so columns.measures counts only for
    // rows of passes, here as in CsvLines.
    if (!columns.commandRows) {
        for (const MeasureColumn& column : columns.measures) {
            names.push_back(column.name + (column.unit ? " [" + *column.unit + "]" : ""));
        }
    }
    if (columns.storedBy) {
        names.push_back("storedBy");
    }
    return CsvLine(names);
}

std::string CsvLines(const results::PassRecord& record, const CsvColumns& columns, CsvCells cells) {
    // Both kinds of row end here, which keeps storedBy last as in the header. An unset login still
    // adds an empty field.
    auto line = [&record, &columns, cells](std::vector<std::string> fields) {
        if (columns.storedBy) {
            fields.push_back(record.storedBy.value_or(""));
        }
        return CsvLine(fields, cells);
    };
    if (!columns.commandRows) {
        std::vector<std::string> fields = PassFields(record);
        // The temporary vector lives until the loop ends, so its strings can be moved out.
        for (std::string& field : MeasureFields(record, columns.measures)) {
            fields.push_back(std::move(field));
        }
        return line(std::move(fields));
    }
    std::string lines;
    for (const results::CommandResult& command : record.commands) {
        lines += line(CommandFields(record, command));
    }
    return lines;
}

// The view refers to a constant with static storage, so it stays valid after the return.
std::string_view CsvPreamble(CsvEncoding encoding) {
    return encoding == CsvEncoding::kUtf8 ? kUtf8ByteOrderMark : std::string_view();
}

std::string CsvEncode(const std::string& utf8, CsvEncoding encoding) {
    return encoding == CsvEncoding::kUtf8 ? utf8 : platform::UnicodeToBytes(utf8);
}
