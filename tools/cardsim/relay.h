#pragma once

#include <memory>
#include <string>

#include "tools/cardsim/poll_set.h"
#include "tools/cardsim/pty.h"

// The power relay port (COM1): the card has power while some process holds its slave open.
namespace cardsim {

class RelayPort {
public:
    static std::unique_ptr<RelayPort> Create(std::string* error);

    const std::string& SlavePath() const { return m_pty->SlavePath(); }
    bool Held() const { return m_held; }

    void PreparePoll(PollSet& set, TimePoint now);

    // True when Held() changed.
    bool AfterPoll(const PollSet& set);

private:
    explicit RelayPort(std::unique_ptr<Pty> pty) : m_pty(std::move(pty)) {}

    void Drain();

    std::unique_ptr<Pty> m_pty;
    bool m_held = false;
    std::size_t m_index = PollSet::kNone;
};

}  // namespace cardsim
