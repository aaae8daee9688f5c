#include <cstdint>

#include "results/common/record_json.h"
#include "tools/console/console.h"
#include "tools/results/commands.h"
#include "tools/results/csv_output.h"
#include "tools/results/store_access.h"

// Passes go out one at a time as the store reads them, so a month's export never sits in
// memory. An empty export is still a whole document: the JSON object or the CSV header.
int RunExport(const Invocation& invocation) {
    auto source = OpenSource(invocation);
    if (!source) {
        return Complain(CannotRead(source.error()));
    }
    bool json = invocation.format == ExportFormat::kJson;
    // Only the server keeps who stored a pass.
    bool storedBy = invocation.server.has_value();
    if (json) {
        Print("{\"passes\": [");
    } else {
        Print(CsvPreamble(invocation.encoding));
        Print(CsvEncode(CsvHeader(invocation.commandRows, storedBy), invocation.encoding));
    }
    std::int64_t exported = 0;
    auto error = (*source)->ForEach(
        invocation.filter, json || invocation.commandRows, [&](const results::PassRecord& record) {
            if (json) {
                Print(exported == 0 ? "\n" : ",\n");
                Print(results::PassToJson(record, true));
            } else {
                Print(
                    CsvEncode(CsvLines(record, invocation.commandRows, storedBy, invocation.cells),
                              invocation.encoding));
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
