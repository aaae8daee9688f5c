#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cardsim/command_lines.h"
#include "tools/cardsim/event_log.h"
#include "tools/cardsim/poll_set.h"
#include "tools/cardsim/pty.h"
#include "tools/cardsim/responder.h"

// The card's AT port while it is powered: reads command lines from its pty, answers them
// through the responder, and carries out delays, endless replies and timed unsolicited codes.
// Output is dropped while nobody holds the port open, as a serial line would lose it.
namespace cardsim {

class ModemSession {
public:
    ModemSession(std::unique_ptr<Pty> pty, Responder& responder, EventLog& log, TimePoint boot);
    ~ModemSession();
    ModemSession(const ModemSession&) = delete;
    ModemSession& operator=(const ModemSession&) = delete;

    void PreparePoll(PollSet& set, TimePoint now);
    void AfterPoll(const PollSet& set, TimePoint now);

private:
    struct Delayed {
        TimePoint due;
        Reply reply;
    };
    struct Endless {
        std::vector<std::string> lines;
        std::size_t next = 0;
        unsigned long long bytes = 0;
    };
    struct UrcTimer {
        const TimedUrc* urc;
        TimePoint due;
        bool done = false;
    };

    void ReadInput(TimePoint now);
    void OnLine(std::string line, TimePoint now);
    void Process(const std::string& line, TimePoint now);
    void SendBody(const Reply& reply);
    void StopEndless();
    void Queue(const std::string& bytes);
    void Flush();
    void FireTimers(TimePoint now);
    void ReaderGone();

    std::unique_ptr<Pty> m_pty;
    Responder& m_responder;
    EventLog& m_log;
    CommandLines m_input;
    bool m_reader = false;
    std::size_t m_index = PollSet::kNone;
    std::string m_out;
    std::deque<std::string> m_waiting;  // lines that came while a delayed reply was due
    std::optional<Delayed> m_delayed;
    std::optional<Endless> m_endless;
    std::vector<UrcTimer> m_urcTimers;
};

}  // namespace cardsim
