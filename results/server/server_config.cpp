#include "results/server/server_config.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace results {
namespace {

constexpr const char* kServerVariable = "BRENKOR_RESULTS_SERVER";
constexpr const char* kServerKey = "server";
// A dbname inside a dbname is read no deeper than this.
constexpr int kNestedDepth = 4;

using ConnOptions = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// libpq's message on a string it cannot read may quote a piece of it, which may be the
// password: it is dropped.
ConnOptions ParseConnInfo(const std::string& conninfo) {
    char* parseError = nullptr;
    ConnOptions options(PQconninfoParse(conninfo.c_str(), &parseError), &PQconninfoFree);
    PQfreemem(parseError);
    return options;
}

// As libpq tells a dbname that it reads as a connection string of its own.
bool IsConnInfo(std::string_view value) {
    return value.find('=') != std::string_view::npos || value.starts_with("postgresql://") ||
           value.starts_with("postgres://");
}

// The options libpq marks as not to be shown, and those known to be secrets whatever it marks.
bool IsSecret(const PQconninfoOption& option) {
    std::string_view keyword = option.keyword;
    return (option.dispchar != nullptr && std::strchr(option.dispchar, '*') != nullptr) ||
           keyword == "password" || keyword == "sslpassword";
}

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

constexpr const char* kUnreadable = "(a connection string that cannot be read)";

std::string Shown(const std::string& conninfo, int depth) {
    ConnOptions options = ParseConnInfo(conninfo);
    if (options == nullptr || depth > kNestedDepth) {
        return kUnreadable;
    }
    std::string shown;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || IsSecret(*option)) {
            continue;
        }
        std::string value = option->val;
        if (std::string_view(option->keyword) == "dbname" && IsConnInfo(value)) {
            value = Shown(value, depth + 1);
        }
        if (!shown.empty()) {
            shown += ' ';
        }
        shown += option->keyword;
        shown += '=';
        shown += Quoted(value);
    }
    return shown;
}

// The secrets' keywords and values, those of nested dbnames included; a string that cannot
// be read gives ("", "").
void CollectSecrets(const std::string& conninfo, int depth,
                    std::vector<std::pair<std::string, std::string>>& secrets) {
    ConnOptions options = ParseConnInfo(conninfo);
    if (options == nullptr || depth > kNestedDepth) {
        secrets.emplace_back("", "");
        return;
    }
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) {
            continue;
        }
        if (IsSecret(*option)) {
            secrets.emplace_back(option->keyword, option->val);
        } else if (std::string_view(option->keyword) == "dbname" && IsConnInfo(option->val)) {
            std::size_t before = secrets.size();
            CollectSecrets(option->val, depth + 1, secrets);
            if (secrets.size() > before) {
                // A message may quote the dbname whole, as a database that does not exist.
                secrets.emplace_back("dbname", option->val);
            }
        }
    }
}

}  // namespace

std::optional<std::string> ResultsServer(const std::string& configFile) {
    const char* fromEnvironment = std::getenv(kServerVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return ConfigFileValue(configFile, kServerKey);
}

std::string WithoutPassword(const std::string& conninfo) {
    return Shown(conninfo, 0);
}

std::optional<std::string> HeldSecret(const std::string& conninfo) {
    std::vector<std::pair<std::string, std::string>> secrets;
    CollectSecrets(conninfo, 0, secrets);
    for (const auto& [keyword, value] : secrets) {
        if (!keyword.empty() && keyword != "dbname") {
            return keyword;
        }
    }
    return std::nullopt;
}

std::vector<std::string> SecretTexts(const std::string& conninfo) {
    std::vector<std::pair<std::string, std::string>> secrets;
    CollectSecrets(conninfo, 0, secrets);
    std::vector<std::string> texts;
    for (const auto& [keyword, value] : secrets) {
        if (!value.empty()) {
            texts.push_back(value);
        }
    }
    std::sort(texts.begin(), texts.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return texts;
}

std::string HideSecrets(std::string text, const std::vector<std::string>& secrets) {
    constexpr std::string_view kHidden = "(hidden)";
    for (const std::string& secret : secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kHidden.size())) {
            text.replace(at, secret.size(), kHidden);
        }
    }
    return text;
}

std::optional<std::string> ExposedSecretWarning(const std::string& configFile) {
    struct stat status {};
    if (::stat(configFile.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        return std::nullopt;
    }
    std::optional<std::string> server = ConfigFileValue(configFile, kServerKey);
    if (!server) {
        return std::nullopt;
    }
    std::optional<std::string> secret = HeldSecret(*server);
    if (!secret) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return configFile + " holds a secret (" + *secret +
           ") in its server line and users other than its "
           "owner can read it (mode " +
           mode +
           "): take it out; libpq reads it from the ~/.pgpass "
           "(mode 0600) of the user who runs the program, or from the file PGPASSFILE names";
}

}  // namespace results
