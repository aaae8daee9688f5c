#pragma once

#include "measure/measure_rule.h"
#include "support/profile.h"

// The measuring keys of a command's section; a key that is missing or empty is none.
measure::MeasureKeys ReadMeasureKeys(CProfile& profile, const char* sectionName);
