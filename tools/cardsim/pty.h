#pragma once

#include <chrono>
#include <memory>
#include <string>

// A pseudo-terminal whose master this process holds; others open the slave as a serial port.
namespace cardsim {

// How often to look whether a closed slave was opened: a master shows no event for it.
inline constexpr auto kOpenCheck = std::chrono::milliseconds(15);

class Pty {
public:
    // A new pty, raw, its slave opened and closed once so that the master reports hang-up
    // until someone opens the slave (a slave never opened shows no hang-up at all).
    static std::unique_ptr<Pty> Create(std::string* error);

    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // True while some process holds the slave open.
    bool SlaveHeld() const;

    // Drops what was written and not yet taken by the line discipline.
    void DropOutput();

private:
    Pty(int master, std::string slavePath) : m_master(master), m_slavePath(std::move(slavePath)) {}

    int m_master;
    std::string m_slavePath;
};

}  // namespace cardsim
