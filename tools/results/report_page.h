#pragma once

#include <string>

#include "tools/results/report_contents.h"

// The report as one HTML page that opens offline: its style, Chart.js and its drawing script
// inlined, its figures as one JSON object in a <script type="application/json"> element
// (report_json.h). Headline figures and tables are plain HTML, readable without scripts;
// every text from the records is escaped. Texts are in Chinese and English side by side.
std::string ReportPage(const ReportContents& contents);
