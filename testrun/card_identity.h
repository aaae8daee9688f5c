#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a pass learns about the card it tests, from the replies of its commands.

// The value a RECORD key stores: the reply as its row shows it (CR LF pairs as blanks, "OK"
// gone), without the blanks around it, as UTF-8.
std::string AttributeValue(std::string_view reply);

// Whether the text sent asks the card for its IMEI (AT+CGSN or AT+GSN, any letter case).
bool AsksForImei(std::string_view sent);

// The first run of 14 to 17 digits in a reply; a longer run is not an IMEI.
std::optional<std::string> ImeiInReply(std::string_view reply);

// The one command the station sends beyond the plan: it asks a card whose pass ended without
// its IMEI, once, before the port is closed.
inline constexpr const char* kImeiQuery = "AT+CGSN";
inline constexpr int kImeiQueryBudgetMs = 1000;  // the verdict waits no longer for it

// The time-out to send kImeiQuery with. After a command sent without waiting for its reply the
// library first waits for that reply, up to the same time-out: each then gets half the budget.
int ImeiQueryTimeoutMs(bool afterNoReturnSend);
