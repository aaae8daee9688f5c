#pragma once

#include <string_view>

// What the report page carries inside it, put into the program when it is built, so that the
// page opens on a PC without a network.

// Chart.js, minified, with its licence banner (Debian's libjs-chart.js).
std::string_view ChartJsSource();
// "3.9.1"
const char* ChartJsVersion();
// page/report.js: draws the charts from the page's data.
std::string_view ReportScriptSource();
// page/report.css
std::string_view ReportStyleSource();
