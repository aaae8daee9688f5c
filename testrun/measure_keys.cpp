/*
 * Gathers the measuring keys of one command section into the form the rule reader takes.
 */
#include "testrun/measure_keys.h"

#include <string>

#include "testrun/plan_keys.h"

measure::MeasureKeys ReadMeasureKeys(CProfile& profile, const char* sectionName) {
    auto read = [&profile, sectionName](const char* key) -> std::optional<std::string> {
        std::string value;
        // ReadString returns false for an empty value too, so both cases become none.
        if (!profile.ReadString(sectionName, key, &value)) {
            return std::nullopt;
        }
        return value;
    };
    return {read(kKeyMeasure), read(kKeyPattern), read(kKeyLow),
            read(kKeyHigh),    read(kKeyUnit),    read(kKeyCheck)};
}
