/*
 * Reads the script line by line into a profile, an ordered list of rules and a list of timed
 * codes. Each line is recognised by its first word and handed to the parser for its kind, which
 * cuts the text into name=value tokens and checks names and ranges while storing the values. Rules
 * get a second pass that refuses actions which contradict each other, so the responder can rely on
 * those combinations not occurring. Parsers return false with a message, and ParseScript adds the
 * line number and drops everything read so far.
 */
#include "tools/cardsim/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "platform/whole_number.h"
#include "tools/cardsim/command_lines.h"

namespace cardsim {

namespace {

// The name is held in lower case, the value as written. No value means there was no '=', which
// differs from an empty quoted value.
struct Token {
    std::string name;
    std::optional<std::string> value;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The word must be given in lower case, since only the text is folded. It has to end at a blank or
// the end of the text, so "Set x=1" matches "set" but "settings" does not.
bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return text.size() == word.size() || IsSpace(text[word.size()]);
}

// Returns 0 to 15, or -1 for any other character. Folding to lower case lets one range test cover
// both cases: 'B' becomes 'b' and gives 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads a double-quoted string at text[*pos] with C-like escapes.
bool ReadQuoted(std::string_view text, std::size_t* pos, std::string* out, std::string* error) {
    // *pos stands on the opening quote on entry. On success it is moved just past the closing
    // quote; on failure it stays where it was.
    std::size_t i = *pos + 1;
    while (i < text.size() && text[i] != '"') {
        char c = text[i++];
        if (c != '\\') {
            *out += c;
            continue;
        }
        // A lone backslash at the end leaves i at the end of the text, so the test after the loop
        // reports the string as unterminated.
        if (i >= text.size()) {
            break;
        }
        char e = text[i++];
        switch (e) {
            case 'r':
                *out += '\r';
                break;
            case 'n':
                *out += '\n';
                break;
            case 't':
                *out += '\t';
                break;
            case '\\':
            case '"':
                *out += e;
                break;
            case 'x': {
                // Exactly two digits are taken, each looked up only if it lies inside the text.
                // "\x1A" gives 1 * 16 + 10 = 26, and in "\x414" the last 4 is an ordinary
                // character.
                int high = i < text.size() ? HexDigit(text[i]) : -1;
                int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
                if (high < 0 || low < 0) {
                    *error = "\\x wants two hex digits";
                    return false;
                }
                *out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                *error = std::string("unknown escape \\") + e;
                return false;
        }
    }
    // The loop stops either on the closing quote or at the end of the text; only the first is a
    // complete string.
    if (i >= text.size()) {
        *error = "unterminated quoted string";
        return false;
    }
    *pos = i + 1;
    return true;
}

// Splits "name=value name2 name3=\"quoted value\"" into tokens.
bool Tokenize(std::string_view text, std::vector<Token>* tokens, std::string* error) {
    // Each round skips blanks, reads one name and, if '=' follows directly, its value. Blanks
    // around '=' are therefore not allowed: "a = 1" fails at the '=' because no name stands right
    // before it.
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i >= text.size()) {
            return true;
        }
        Token token;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '=') {
            if (text[i] == '"') {
                *error = "a quoted string must follow name=";
                return false;
            }
            // Only names are folded here, so later comparisons can use plain lower-case names
            // while values such as reply texts keep their case.
            token.name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            ++i;
        }
        if (token.name.empty()) {
            *error = "'=' without a name before it";
            return false;
        }
        if (i < text.size() && text[i] == '=') {
            ++i;
            std::string value;
            if (i < text.size() && text[i] == '"') {
                if (!ReadQuoted(text, &i, &value, error)) {
                    return false;
                }
                // Without this test, name="a"b would be split into two tokens instead of being
                // reported.
                if (i < text.size() && !IsSpace(text[i])) {
                    *error = "text right after the closing quote of " + token.name;
                    return false;
                }
            } else {
                // An unquoted value runs to the next blank and may contain further '=' signs. A
                // value with blanks or quotes in it has to be quoted.
                while (i < text.size() && !IsSpace(text[i])) {
                    if (text[i] == '"') {
                        *error = "a quote inside the value of " + token.name;
                        return false;
                    }
                    value += text[i++];
                }
                // Applies to unquoted values only: name="" is accepted as an empty value, while a
                // bare name= is an error.
                if (value.empty()) {
                    *error = token.name + "= without a value";
                    return false;
                }
            }
            token.value = std::move(value);
        }
        tokens->push_back(std::move(token));
    }
}

// Accepts a plain decimal number that fills the whole value and lies from min to max, both
// included. *out is written only on success.
bool ParseNumber(const Token& token, long long min, long long max, long long* out,
                 std::string* error) {
    // The two arms of the conditional yield a temporary string, whose life the reference extends,
    // so the pointers given to from_chars stay valid.
    const std::string& text = token.value ? *token.value : std::string();
    long long value = 0;
    // from_chars stops at the first character that does not fit, so ptr must be compared with the
    // end: "12x" would otherwise pass as 12. A number too large for long long is reported through
    // ec.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < min ||
        value > max) {
        *error = token.name + " wants a number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return false;
    }
    *out = value;
    return true;
}

// The range is checked in long long before the cast, so the caller must pass limits that T can
// hold.
template <typename T>
bool ParseNumberInto(const Token& token, long long min, long long max, T* out, std::string* error) {
    long long value = 0;
    if (!ParseNumber(token, min, max, &value, error)) {
        return false;
    }
    *out = static_cast<T>(value);
    return true;
}

// One hour, which also fits the int fields that receive it.
constexpr long long kMaxMs = 3600000;
// 16 * 1024 * 1024 = 16777216 bytes, the longest line size= may ask for; Responder builds that
// line in memory for each answer.
constexpr long long kMaxSize = 16 * 1024 * 1024;

// Works in two passes: the loop checks and stores each action by itself, then the tests after it
// look at the combinations, which need the full list in seen. On failure the rule may be partly
// filled, so the caller must not use it.
bool ParseRuleActions(const std::vector<Token>& tokens, Rule* rule, std::string* error) {
    if (tokens.empty()) {
        *error = "no action after the command";
        return false;
    }
    std::vector<std::string> seen;
    int silentCount = 0;
    for (const Token& token : tokens) {
        const std::string& name = token.name;
        // These two add a line each time they appear, in the order written. Any other action may
        // be given once.
        bool repeatable = name == "reply" || name == "urc";
        for (const std::string& before : seen) {
            if (!repeatable && before == name) {
                *error = name + " given twice";
                return false;
            }
        }
        seen.push_back(name);
        // silent belongs to both groups: alone it is a flag, while silent=3 carries a count and
        // must not be refused as a flag with a value.
        bool flag = name == "endless" || name == "echo" || name == "noecho" || name == "error" ||
                    (name == "silent" && !token.value);
        if (flag && token.value) {
            *error = name + " takes no value";
            return false;
        }
        if (!flag && !token.value && name != "silent") {
            // Tells a known action that lacks its value from a misspelt one, so "delay" asks for a
            // value while "dealy" is reported as unknown. A new action with a value has to be
            // added here as well as below.
            bool known = name == "reply" || name == "urc" || name == "raw" || name == "final" ||
                         name == "delay" || name == "size" || name == "cme" || name == "times";
            *error = known ? name + " needs a value (" + name + "=...)"
                           : "unknown action '" + name + "'";
            return false;
        }
        if (name == "silent") {
            rule->silent = true;
            if (token.value && !ParseNumberInto(token, 1, 1000000, &silentCount, error)) {
                return false;
            }
        } else if (name == "endless") {
            rule->endless = true;
        } else if (name == "echo") {
            rule->echo = true;
        } else if (name == "noecho") {
            rule->echo = false;
        } else if (name == "error") {
            rule->final = FinalKind::kError;
        } else if (name == "reply") {
            // The optional stays empty until the first reply=, because its mere presence makes
            // Responder replace the built-in answer.
            if (!rule->lines) {
                rule->lines.emplace();
            }
            DrawnText line;
            if (!ParseDrawnText(*token.value, &line, error)) {
                return false;
            }
            rule->lines->push_back(std::move(line));
        } else if (name == "urc") {
            rule->urcs.push_back(*token.value);
        } else if (name == "raw") {
            rule->raw = *token.value;
        } else if (name == "final") {
            rule->final = FinalKind::kText;
            rule->finalText = *token.value;
        } else if (name == "cme") {
            rule->final = FinalKind::kCme;
            if (!ParseNumberInto(token, 0, 65535, &rule->cme, error)) {
                return false;
            }
        } else if (name == "delay") {
            if (!ParseNumberInto(token, 0, kMaxMs, &rule->delayMs, error)) {
                return false;
            }
        } else if (name == "size") {
            std::size_t size = 0;
            if (!ParseNumberInto(token, 1, kMaxSize, &size, error)) {
                return false;
            }
            rule->size = size;
        } else if (name == "times") {
            if (!ParseNumberInto(token, 1, 1000000, &rule->times, error)) {
                return false;
            }
        } else {
            *error = "unknown action '" + name + "'";
            return false;
        }
    }
    auto has = [&](const char* name) {
        for (const std::string& s : seen) {
            if (s == name) {
                return true;
            }
        }
        return false;
    };
    // Each test counts as 0 or 1, so "error cme=10" gives 2 and is refused. The three share
    // rule->final, where the last one would otherwise win unnoticed.
    int finals = has("error") + has("cme") + has("final");
    if (finals > 1) {
        *error = "more than one final result (error, cme=, final=)";
        return false;
    }
    if (rule->silent) {
        // Responder returns for a silent rule before it looks at any other action, so only a limit
        // on the number of uses can go with it.
        for (const std::string& s : seen) {
            if (s != "silent" && s != "times") {
                *error = "silent sends nothing, so " + s + " makes no sense with it";
                return false;
            }
        }
        // silentCount stays 0 for a plain silent, since the smallest count accepted is 1. silent=3
        // is stored as times=3, so Match needs no special case for it.
        if (silentCount > 0) {
            if (rule->times > 0) {
                *error = "silent=N already counts; drop times=";
                return false;
            }
            rule->times = silentCount;
        }
    }
    // Tests that a value is present, not that it has text, so raw="" is also held to these limits.
    // Actions outside the reply itself, such as urc=, delay=, echo and times=, may still go with
    // it.
    if (rule->raw) {
        for (const char* other : {"reply", "size", "error", "cme", "final", "endless"}) {
            if (has(other)) {
                *error =
                    std::string("raw= is the whole reply, so ") + other + " makes no sense with it";
                return false;
            }
        }
    }
    if (has("size") && has("reply")) {
        *error = "size= and reply= both give the reply lines";
        return false;
    }
    // Combining endless with reply= stays allowed: those lines are the ones repeated.
    if (rule->endless && (finals > 0 || has("size"))) {
        *error = "endless repeats its lines and never sends a final result";
        return false;
    }
    return true;
}

bool ParseRule(std::string_view text, Rule* rule, std::string* error) {
    // The command ends at the first ':' outside quotes that a blank or the line's end follows,
    // so that commands with colons in quoted arguments still work.
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every quote flips the state; escapes play no part in the command. In AT+X="a: b": error
        // the first colon is inside quotes and skipped, and the one after the closing quote ends
        // the command.
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == ':' && (i + 1 == text.size() || IsSpace(text[i + 1]))) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) {
        *error = "expected 'COMMAND: actions'";
        return false;
    }
    std::string_view key = Trim(text.substr(0, colon));
    // Only one star is removed, so the stored command is the bare start to compare with:
    // "AT+CREG=*" becomes "AT+CREG=" with prefix set.
    if (key.ends_with('*')) {
        rule->prefix = true;
        key.remove_suffix(1);
    }
    rule->command = std::string(key);
    std::vector<Token> tokens;
    if (!Tokenize(text.substr(colon + 1), &tokens, error)) {
        return false;
    }
    return ParseRuleActions(tokens, rule, error);
}

// "rssi,ber", the rssi a number or a distribution: what follows "+CSQ: ".
bool ParseCsq(std::string_view value, DrawnText* out, std::string* error) {
    // The last comma is the one before ber, as a distribution may hold commas of its own:
    // "normal(20,2.5),99" splits into "normal(20,2.5)" and "99".
    std::size_t comma = value.rfind(',');
    std::string_view rssi = value.substr(0, comma);
    // A leading letter marks a distribution; anything else has to be a plain number.
    bool drawn = !rssi.empty() && std::isalpha(static_cast<unsigned char>(rssi.front()));
    // The missing comma is tested first, since comma + 1 would wrap to 0 for npos and check the
    // whole value as ber.
    if (comma == std::string_view::npos || !platform::WholeNumber(value.substr(comma + 1), 0, 99) ||
        (!drawn && !platform::WholeNumber(rssi, 0, 99))) {
        *error = "csq= wants rssi,ber such as 17,99 or normal(20,2.5),99";
        return false;
    }
    // A fixed value is kept as one text with no distribution, written exactly as in the script.
    if (!drawn) {
        *out = DrawnText{{std::string(value)}, {}};
        return true;
    }
    std::optional<Distribution> distribution = ParseDistribution(rssi, error);
    if (!distribution) {
        *error = "csq=" + std::string(value) + ": " + *error;
        return false;
    }
    // A card answers 0 to 31, or 99 for unknown, which a drawn value never is.
    distribution->min = std::max(distribution->min, 0.0);
    distribution->max = std::min(distribution->max, 31.0);
    // A range that lies outside the limits ends up reversed by the clamping: 40 to 50 becomes 40
    // to 31 and is refused here. Decimals are refused because the reply carries a whole number.
    if (distribution->decimals != 0 || distribution->min > distribution->max) {
        *error = "csq= draws a whole rssi from 0 to 31";
        return false;
    }
    *out = DrawnText{{"", std::string(value.substr(comma))}, {*distribution}};
    return true;
}

// One line may hold several settings, applied from left to right, so a later one replaces an
// earlier one of the same name, here and across lines.
bool ParseSet(std::string_view text, CardProfile* profile, std::string* error) {
    std::vector<Token> tokens;
    if (!Tokenize(text, &tokens, error)) {
        return false;
    }
    if (tokens.empty()) {
        *error = "set wants name=value";
        return false;
    }
    for (const Token& token : tokens) {
        if (!token.value) {
            *error = "set wants name=value, not '" + token.name + "'";
            return false;
        }
        const std::string& name = token.name;
        const std::string& value = *token.value;
        if (name == "sim") {
            // Values keep their case, so sim=READY is refused although SIM=ready is accepted.
            if (value == "ready") {
                profile->sim = SimState::kReady;
            } else if (value == "pin") {
                profile->sim = SimState::kPin;
            } else if (value == "puk") {
                profile->sim = SimState::kPuk;
            } else if (value == "absent") {
                profile->sim = SimState::kAbsent;
            } else {
                *error = "sim= wants ready, pin, puk or absent";
                return false;
            }
        } else if (name == "imei") {
            // Checks the length and that each character is a digit; the last digit is not verified
            // against the others.
            bool digits = value.size() == 15;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
            }
            if (!digits) {
                *error = "imei= wants 15 digits";
                return false;
            }
            profile->imei = value;
        } else if (name == "csq") {
            if (!ParseCsq(value, &profile->csq, error)) {
                return false;
            }
        } else if (name == "seed") {
            const char* end = value.data() + value.size();
            // Parsed here and not with ParseNumber because a seed may use the full unsigned 64-bit
            // range, beyond what long long can hold.
            std::uint64_t seed = 0;
            auto [ptr, ec] = std::from_chars(value.data(), end, seed);
            if (ec != std::errc() || ptr != end) {
                *error = "seed= wants a number from 0 to " +
                         std::to_string(std::numeric_limits<std::uint64_t>::max());
                return false;
            }
            profile->seed = seed;
        } else if (name == "manufacturer") {
            profile->manufacturer = value;
        } else if (name == "model") {
            profile->model = value;
        } else if (name == "revision") {
            profile->revision = value;
        } else if (name == "operator") {
            profile->operatorName = value;
        } else if (name == "echo") {
            if (value != "on" && value != "off") {
                *error = "echo= wants on or off";
                return false;
            }
            profile->echoAfterBoot = value == "on";
        } else if (name == "cmee") {
            if (!ParseNumberInto(token, 0, 2, &profile->cmeeAfterBoot, error)) {
                return false;
            }
        } else {
            *error = "unknown setting '" + name + "'";
            return false;
        }
    }
    return true;
}

bool ParseTimedUrc(std::string_view text, TimedUrc* urc, std::string* error) {
    std::vector<Token> tokens;
    if (!Tokenize(text, &tokens, error)) {
        return false;
    }
    // Kept apart from urc->text so that text="" counts as given while a missing text is an error.
    bool hasText = false;
    for (const Token& token : tokens) {
        if (!token.value) {
            *error = "urc wants name=value, not '" + token.name + "'";
            return false;
        }
        if (token.name == "text") {
            urc->text = *token.value;
            hasText = true;
        } else if (token.name == "after") {
            if (!ParseNumberInto(token, 0, kMaxMs, &urc->afterMs, error)) {
                return false;
            }
        } else if (token.name == "every") {
            // Starts at 1 because 0 is the default that stands for a code sent once; a one-time
            // code is written by leaving every= out.
            if (!ParseNumberInto(token, 1, kMaxMs, &urc->everyMs, error)) {
                return false;
            }
        } else {
            *error = "unknown urc field '" + token.name + "'";
            return false;
        }
    }
    if (!hasText) {
        *error = "urc needs text=\"...\"";
        return false;
    }
    return true;
}

}  // namespace

// An empty script is valid and gives the default profile with no rules. error must point to an
// object, and it is written only when a line fails.
std::optional<Script> ParseScript(std::string_view text, ScriptError* error) {
    Script script;
    int number = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number matches the line in
        // the script, starting at 1.
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline uses up the rest of the text. Adding 1 to npos would wrap
        // to 0, remove nothing and keep the loop from ending.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = Trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string message;
        bool good = false;
        if (StartsWithWord(line, "set")) {
            good = ParseSet(line.substr(3), &script.profile, &message);
        } else if (StartsWithWord(line, "urc")) {
            TimedUrc urc;
            good = ParseTimedUrc(line.substr(3), &urc, &message);
            // Added before good is tested, which does no harm because a failure discards the whole
            // script.
            script.urcs.push_back(std::move(urc));
        } else if (line.size() >= 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
                   std::toupper(static_cast<unsigned char>(line[1])) == 'T') {
            Rule rule;
            good = ParseRule(line, &rule, &message);
            // Rules keep the order of the script, which Responder::Match relies on to pick the
            // first that fits.
            script.rules.push_back(std::move(rule));
        } else {
            message = "expected a command starting with AT, 'set' or 'urc'";
        }
        if (!good) {
            error->line = number;
            error->message = message;
            return std::nullopt;
        }
    }
    return script;
}

}  // namespace cardsim
