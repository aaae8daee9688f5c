#pragma once

#include <memory>
#include <string>

#include "tools/cardsim/event_log.h"
#include "tools/cardsim/links.h"
#include "tools/cardsim/modem_session.h"
#include "tools/cardsim/options.h"
#include "tools/cardsim/poll_set.h"
#include "tools/cardsim/relay.h"
#include "tools/cardsim/responder.h"

// The simulated card as the station sees it: power from the relay port and the plug, a boot
// delay, then either a storage volume or the AT port, each published as links.
namespace cardsim {

class Card {
public:
    Card(const Options& options, Script script, EventLog& log);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Publishes the initial links: the relay port, and a card powered from the start (one
    // without a relay) right away, as if plugged in before the station came up.
    bool Start(std::string* error);

    void Plug(TimePoint now);
    void Unplug(TimePoint now);
    // The storage volume is ejected: the card re-enumerates as a modem after the boot delay.
    void Eject(TimePoint now);

    void PreparePoll(PollSet& set, TimePoint now);
    void AfterPoll(const PollSet& set, TimePoint now);

    // Withdraws every link and closes every pty.
    void Shutdown();

private:
    enum class Stage { kOff, kBooting, kStorage, kModem, kFailed };

    void UpdatePower(TimePoint now, bool immediate);
    void Boot(TimePoint now);
    void PowerOff();
    std::string ModemPortName() const { return "COM" + std::to_string(m_options.port); }
    std::string VolumeName() const { return std::string(1, m_options.storage) + ":"; }

    const Options& m_options;
    EventLog& m_log;
    Responder m_responder;
    Links m_links;
    std::unique_ptr<RelayPort> m_relay;
    std::unique_ptr<ModemSession> m_session;
    bool m_sessionPolled = false;
    bool m_plugged = true;
    bool m_powered = false;
    bool m_storageNext = false;
    Stage m_stage = Stage::kOff;
    TimePoint m_bootDue;
    std::string m_storageImage;
};

}  // namespace cardsim
