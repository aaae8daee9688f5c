/*
 * Picks facts about the card out of raw reply text: a trimmed value for the record, and the IMEI
 * as a run of digits of plausible length. It also recognises the commands that ask for the IMEI
 * and shares out the time for the station's own query.
 */
#include "testrun/card_identity.h"

#include <cctype>

#include "platform/text_codec.h"
#include "testrun/result_rows.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters: toupper is undefined for negative char values, which bytes above 127
        // can be.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string AttributeValue(std::string_view reply) {
    std::string cleaned = CleanReply(reply);
    std::size_t begin = 0;
    std::size_t end = cleaned.size();
    while (begin < end && IsBlank(cleaned[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(cleaned[end - 1])) {
        --end;
    }
    return platform::BytesToUnicode(std::string_view(cleaned).substr(begin, end - begin));
}

bool AsksForImei(std::string_view sent) {
    return EqualsIgnoringCase(sent, "AT+CGSN") || EqualsIgnoringCase(sent, "AT+GSN");
}

std::optional<std::string> ImeiInReply(std::string_view reply) {
    std::size_t i = 0;
    while (i < reply.size()) {
        if (!IsDigit(reply[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        // Takes the whole run before measuring it, so 20 digits are skipped rather than cut to 17.
        while (i < reply.size() && IsDigit(reply[i])) {
            ++i;
        }
        std::size_t length = i - start;
        if (length >= 14 && length <= 17) {
            return std::string(reply.substr(start, length));
        }
    }
    return std::nullopt;
}

int ImeiQueryTimeoutMs(bool afterNoReturnSend) {
    // 1000 ms becomes 500 for the old reply plus 500 for the query.
    return afterNoReturnSend ? kImeiQueryBudgetMs / 2 : kImeiQueryBudgetMs;
}
