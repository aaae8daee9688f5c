#include "results/server/server_config.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/file_bytes.h"
#include "platform/ini_text.h"

namespace results {
namespace {

constexpr const char* kServerVariable = "BRENKOR_RESULTS_SERVER";
constexpr const char* kServerKey = "server";

// A value as conninfo syntax reads it back: bare when it is a plain word, else in single quotes
// with quotes and backslashes escaped.
std::string Quoted(std::string_view value) {
    bool plain = !value.empty() && value.find_first_of(" \t\r\n'\\") == std::string_view::npos;
    if (plain) {
        return std::string(value);
    }
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::optional<std::string> ResultsServer(const std::string& configFile) {
    const char* fromEnvironment = std::getenv(kServerVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    std::optional<std::string> text = platform::ReadFileBytes(configFile.c_str());
    if (!text) {
        return std::nullopt;
    }
    // A `#` starts a comment only at the start of a line: a connection string may hold one.
    platform::IniScanner lines(*text);
    platform::IniLine line;
    while (lines.Next(line)) {
        if (line.kind == platform::IniLine::Kind::Key && line.name == kServerKey) {
            if (line.value.empty()) {
                return std::nullopt;
            }
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

std::string WithoutPassword(const std::string& conninfo) {
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), &parseError), &PQconninfoFree);
    if (options == nullptr) {
        // libpq's message may quote a piece of the string, which may be the password.
        PQfreemem(parseError);
        return "(a connection string that cannot be read)";
    }
    std::string shown;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || std::string_view(option->keyword) == "password") {
            continue;
        }
        if (!shown.empty()) {
            shown += ' ';
        }
        shown += option->keyword;
        shown += '=';
        shown += Quoted(option->val);
    }
    return shown;
}

}  // namespace results
