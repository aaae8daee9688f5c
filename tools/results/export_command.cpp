#include <cstdint>
#include <set>
#include <vector>

#include "results/common/record_json.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/csv_output.h"
#include "tools/results/store_access.h"

namespace {

// The measurements of the passes, a column each, so that the header can be written first.
results::Result<std::vector<MeasureColumn>> MeasureColumns(results::PassSource& source,
                                                           const results::PassFilter& filter) {
    std::set<MeasureColumn> columns;
    if (auto error = source.ForEachMeasure(filter, [&columns](const results::MeasureFact& fact) {
            columns.insert({std::string(fact.name),
                            fact.unit ? std::optional<std::string>(*fact.unit) : std::nullopt});
            return true;
        })) {
        return *error;
    }
    return std::vector<MeasureColumn>(columns.begin(), columns.end());
}

}  // namespace

// Passes go out one at a time as the store reads them, so a month's export never sits in
// memory. An empty export is still a whole document: the JSON object or the CSV header.
int RunExport(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    bool json = invocation.format == ExportFormat::kJson;
    // Only the server keeps who stored a pass.
    CsvColumns columns{invocation.commandRows, invocation.server.has_value(), {}};
    if (json) {
        Print("{\"passes\": [");
    } else {
        if (!columns.commandRows) {
            auto measures = MeasureColumns(**source, invocation.filter);
            if (!measures) {
                return Complain(CannotRead(measures.error()));
            }
            columns.measures = std::move(*measures);
        }
        Print(CsvPreamble(invocation.encoding));
        Print(CsvEncode(CsvHeader(columns), invocation.encoding));
    }
    std::int64_t exported = 0;
    bool withCommands = json || columns.commandRows || !columns.measures.empty();
    auto error =
        (*source)->ForEach(invocation.filter, withCommands, [&](const results::PassRecord& record) {
            if (json) {
                Print(exported == 0 ? "\n" : ",\n");
                Print(results::PassToJson(record, true));
            } else {
                Print(CsvEncode(CsvLines(record, columns, invocation.cells), invocation.encoding));
            }
            ++exported;
            return OutputOk();
        });
    if (error) {
        // Left unclosed: a cut-off export must not parse as a whole one.
        return Complain(CannotRead(*error));
    }
    if (json) {
        Print(exported == 0 ? "]}\n" : "\n]}\n");
    }
    if (exported == 0) {
        Complain("no pass matches", kExitNothingMatched);
    }
    return Finish(exported == 0 ? kExitNothingMatched : kExitDone);
}
