// The plan inspector on random plans: it reads them as the station does and reports them as text
// and as JSON, and its JSON is always JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/require.h"
#include "fuzz/scratch_file.h"
#include "tools/planinspect/plan_report.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch;
    std::optional<PlanReport> report = InspectPlan(scratch.Holding(data, size));
    if (!report) {
        return 0;
    }
    ReportAsText(*report);
    Require(nlohmann::json::accept(ReportAsJson(*report)), "the JSON report is JSON");
    return 0;
}
