/*
 * Looks up one setting by scanning the configuration text line by line until the key turns up;
 * nothing is cached, so each file lookup reads the file again.
 */
#include "results/common/results_config.h"

#include "platform/file_bytes.h"
#include "platform/ini_text.h"

namespace results {

std::optional<std::string> ConfigValue(std::string_view text, std::string_view key) {
    platform::IniScanner lines(text);
    platform::IniLine line;
    while (lines.Next(line)) {
        if (line.kind == platform::IniLine::Kind::Key && line.name == key) {
            // The search ends here even for an empty value, so a later line with the same key is
            // not used.
            if (line.value.empty()) {
                return std::nullopt;
            }
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ConfigFileValue(const std::string& configFile, std::string_view key) {
    std::optional<std::string> text = platform::ReadFileBytes(configFile.c_str());
    if (!text) {
        return std::nullopt;
    }
    return ConfigValue(*text, key);
}

}  // namespace results
