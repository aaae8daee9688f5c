// measure: the values of one measurement, oldest first, for people who want the series.
#include <cstdint>

#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/measure_output.h"
#include "tools/results/store_access.h"

int RunMeasure(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    const ExportFormat format = invocation.format;
    if (format == ExportFormat::kJson) {
        Print("{\"values\": [");
    } else if (format == ExportFormat::kCsv) {
        Print(CsvPreamble(CsvEncoding::kUtf8));
        Print(MeasureCsvHeader());
    }
    std::int64_t printed = 0;
    auto error =
        (*source)->ForEachMeasure(invocation.filter, [&](const results::MeasureFact& fact) {
            // The filter given to ForEachMeasure does not carry the name, so it is compared here,
            // exactly; returning true goes on to the next value.
            if (fact.name != invocation.operand) {
                return true;
            }
            if (format == ExportFormat::kJson) {
                // The separator goes before each value, so none trails the last: two values print
                // as newline, first, comma and newline, second, and the closing bracket follows
                // below.
                Print(printed == 0 ? "\n" : ",\n");
                Print(MeasureJson(fact));
            } else if (format == ExportFormat::kCsv) {
                Print(MeasureCsvLine(fact, CsvCells::kGuarded));
            } else {
                Print(MeasureTextLine(fact));
            }
            ++printed;
            // Once output has failed the walk stops, instead of reading the rest for nothing.
            return OutputOk();
        });
    if (error) {
        // Left unclosed: a cut-off series must not parse as a whole one.
        return Complain(CannotRead(*error));
    }
    if (format == ExportFormat::kJson) {
        Print(printed == 0 ? "]}\n" : "\n]}\n");
    }
    // Checked after the JSON is closed, so a series with no match is still a whole document with
    // an empty "values" array.
    if (printed == 0) {
        return Complain(invocation.operand + ": no value of this measurement matches",
                        kExitNothingMatched);
    }
    return Finish(kExitDone);
}
