#pragma once

#include <string>
#include <vector>

#include "results/common/measure_stats.h"

// A section for each measurement group: its capability and figures as tiles, its histogram, an
// individuals chart of its latest values, and its figures by station and socket. Figures read
// as stats writes them; the charts are drawn from the page's data (report_measure_json.h).
std::string MeasureSectionsHtml(const std::vector<results::MeasureStats>& measures);
