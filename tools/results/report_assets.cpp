#include "tools/results/report_assets.h"

// The bytes themselves are in sources made at build time (embed_file.cmake).
const char* ChartJsVersion() {
    return BRENKOR_CHART_JS_VERSION;
}
