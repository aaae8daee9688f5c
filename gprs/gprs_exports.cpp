/*
 * Binds the exported C calls to ModemPort objects. A mutex-guarded map ties each port number to an
 * open port and its callback; the sends copy the entry out and talk to the card without holding
 * that mutex. mdmOpen closes the entry already under its number, checks the new port, and enters
 * it in the map only once the checks pass. Exchange carries the checks and the sends alike, and
 * hands unsolicited lines and a hang-up to the callback, on the calling thread, before the result
 * goes back.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gprs/at_reply.h"
#include "gprs/gprs.h"
#include "gprs/modem_port.h"
#include "platform/device_directory.h"

// extern "C" leaves the names unmangled, so they can be looked up by name; the visibility
// attribute keeps them exported even in a build that hides symbols by default.
#define GPRS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using gprs::FinalCode;
using gprs::ModemPort;

static_assert(gprs::UnsolicitedLines::kMaxLines == MDM_UNSOLICITED_KEPT);

// The time-outs of the checks mdmOpen makes: a card that has just booted answers slowly.
constexpr int kOpenCheckTimeoutMs = 1500;

struct OpenModem {
    std::shared_ptr<ModemPort> port;
    MdmEventCallback callback = nullptr;
};

// Open ports by number. A send holds its port's shared_ptr, so a close from another thread
// can drop the entry at once: the port itself goes away when that send returns.
std::mutex g_lock;
std::map<int, OpenModem> g_modems;

// Returns a copy, whose shared_ptr keeps the port alive after the lock is released. An unknown
// number gives an entry with a null port, which callers must test before use.
OpenModem FindModem(int port) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_modems.find(port);
    return found == g_modems.end() ? OpenModem{} : found->second;
}

void CloseModem(int port) {
    std::shared_ptr<ModemPort> closing;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_modems.find(port);
        if (found == g_modems.end()) {
            return;
        }
        // This reference outlives the erase and the lock, so Shutdown, and the destructor if no
        // send still holds the port, run without g_lock.
        closing = found->second.port;
        g_modems.erase(found);
    }
    closing->Shutdown();
}

int EffectiveTimeout(int timeout) {
    return timeout > 0 ? timeout : MDM_DEFAULT_TIMEOUT_MS;
}

void Report(const OpenModem& modem, const ModemPort::Exchange& exchange) {
    if (modem.callback == nullptr) {
        return;
    }
    // The lines dropped were all older than the first one kept.
    std::size_t dropped = exchange.unsolicited.Dropped();
    for (const std::string& line : exchange.unsolicited.Lines()) {
        modem.callback(MDM_EVENT_UNSOLICITED,
                       static_cast<int>(std::min<std::size_t>(dropped, INT_MAX)), line.c_str());
        dropped = 0;
    }
    if (exchange.outcome == ModemPort::Outcome::kGone) {
        modem.callback(MDM_EVENT_HANGUP, 0, nullptr);
    }
}

ModemPort::Exchange Exchange(const OpenModem& modem, const char* command, int timeout,
                             bool forget = false) {
    int effective = EffectiveTimeout(timeout);
    ModemPort::Exchange exchange = forget ? modem.port->SendAndForget(command, effective)
                                          : modem.port->Transact(command, effective);
    // By now the port's own lock is released and g_lock is not held, so a callback may itself send
    // a command without deadlock.
    Report(modem, exchange);
    return exchange;
}

// What the card's answer to AT+CPIN? says about its SIM.
int SimResult(const ModemPort::Exchange& exchange) {
    if (exchange.outcome != ModemPort::Outcome::kReply) {
        return MDM_OPEN_NO_ANSWER;
    }
    std::string_view reply = exchange.reply;
    if (reply.find("+CME ERROR: 10") != std::string_view::npos) {
        return MDM_OPEN_NO_SIM;
    }
    std::size_t cpin = reply.find("+CPIN:");
    if (cpin != std::string_view::npos) {
        // Only the +CPIN line itself is searched for READY, up to its CR; without a CR, substr
        // stops at the end of the reply. A state such as SIM PIN gives MDM_OPEN_NO_SIM.
        std::string_view state = reply.substr(cpin, reply.find('\r', cpin) - cpin);
        return state.find("READY") != std::string_view::npos ? MDM_OPEN_OK : MDM_OPEN_NO_SIM;
    }
    return exchange.final == FinalCode::kOk ? MDM_OPEN_OK : MDM_OPEN_OTHER_ERROR;
}

int CheckCard(const OpenModem& modem) {
    for (const char* check : {"ATE0", "AT"}) {
        ModemPort::Exchange exchange = Exchange(modem, check, kOpenCheckTimeoutMs);
        if (exchange.outcome != ModemPort::Outcome::kReply) {
            return MDM_OPEN_NO_ANSWER;
        }
        if (exchange.final != FinalCode::kOk) {
            return MDM_OPEN_OTHER_ERROR;
        }
    }
    return SimResult(Exchange(modem, "AT+CPIN?", kOpenCheckTimeoutMs));
}

}  // namespace

GPRS_EXPORT int mdmGetActiveComPort(void) {
    return platform::ActiveComPort();
}

GPRS_EXPORT int mdmOpen(int port, MdmEventCallback callback) {
    CloseModem(port);
    std::unique_ptr<ModemPort> opened = ModemPort::Open(platform::ComPortPath(port));
    if (!opened) {
        return MDM_OPEN_PORT_FAILED;
    }
    OpenModem modem{std::shared_ptr<ModemPort>(std::move(opened)), callback};
    int result = CheckCard(modem);
    if (result != MDM_OPEN_OK) {
        // The port is not in the map yet, so returning drops its last reference and closes it.
        return result;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_modems[port] = modem;
    return MDM_OPEN_OK;
}

GPRS_EXPORT int mdmClose(int port) {
    CloseModem(port);
    return 0;
}

GPRS_EXPORT int mdmSendAtCommand(int port, const char* command, char* reply, int timeout) {
    // Without a reply the buffer holds none, never an earlier command's.
    if (reply != nullptr) {
        reply[0] = '\0';
    }
    OpenModem modem = FindModem(port);
    if (!modem.port || command == nullptr) {
        return 0;
    }
    ModemPort::Exchange exchange = Exchange(modem, command, timeout);
    if (exchange.outcome != ModemPort::Outcome::kReply) {
        return 0;
    }
    if (reply != nullptr) {
        // At most 259 bytes are copied, which leaves index 259 for the terminator; the caller's
        // buffer must hold MDM_REPLY_SIZE bytes.
        std::size_t length = std::min(exchange.reply.size(), std::size_t{MDM_REPLY_SIZE - 1});
        std::memcpy(reply, exchange.reply.data(), length);
        reply[length] = '\0';
    }
    return 1;
}

GPRS_EXPORT int mdmSendNoReturnAtCommand(int port, const char* command, char* /*reply*/,
                                         int timeout) {
    OpenModem modem = FindModem(port);
    if (!modem.port || command == nullptr) {
        return 0;
    }
    // A 0 does not mean that nothing was sent: after a time-out the command may be out and its
    // reply still owed.
    return Exchange(modem, command, timeout, true).outcome == ModemPort::Outcome::kReply ? 1 : 0;
}
