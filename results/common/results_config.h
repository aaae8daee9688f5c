#pragma once

#include <optional>
#include <string>
#include <string_view>

// The line's settings for the records of every station on a PC, kept by its IT.
namespace results {

inline constexpr const char* kResultsConfigFile = "/etc/brenkor_test/results.conf";

// The value of key in the configuration file's text (lines `key = value`; a `#` starts a
// comment only at the start of a line, since a connection string may hold one); the first
// line with the key counts. nullopt when no line has it or its value is empty.
std::optional<std::string> ConfigValue(std::string_view text, std::string_view key);

// ConfigValue of the file; nullopt also when it cannot be read (a PC without one).
std::optional<std::string> ConfigFileValue(const std::string& configFile, std::string_view key);

}  // namespace results
