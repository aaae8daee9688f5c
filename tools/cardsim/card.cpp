/*
 * Runs the simulated card as a state machine stepped by the caller's poll loop: PreparePoll
 * registers what to wait for, and AfterPoll handles the results and moves the card on. Plug and
 * relay together decide the power, and a change of power either starts the boot delay or takes the
 * card down. Boot then publishes the storage volume or a pty with a modem session behind it, and
 * Eject leads from the first to the second through another delay. m_storageNext holds which of the
 * two the next boot brings up.
 */
#include "tools/cardsim/card.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cardsim {

namespace {

// Size of the file that stands for the storage volume; sparse, so it costs nothing.
constexpr off_t kImageBytes = 1024 * 1024;

}  // namespace

// The options and the log are kept by reference, so both must outlive the card.
Card::Card(const Options& options, Script script, EventLog& log)
    : m_options(options), m_log(log), m_responder(std::move(script)), m_links(options.dir) {}

Card::~Card() {
    Shutdown();
}

bool Card::Start(std::string* error) {
    if (!MakeDirectories(m_options.dir, error)) {
        return false;
    }
    if (m_options.storage) {
        // A real block device cannot be made here; a regular file stands for the volume.
        m_storageImage = m_options.dir + "/.cardsim-" + m_options.storage + ".img";
        // Opened without O_TRUNC: a file left from before keeps its contents, and ftruncate only
        // brings it to the fixed size.
        int fd = open(m_storageImage.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, kImageBytes) != 0) {
            *error = "cannot make " + m_storageImage + ": " + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        close(fd);
    }
    if (m_options.relay) {
        m_relay = RelayPort::Create(error);
        if (!m_relay || !m_links.Publish("COM1", m_relay->SlavePath(), error)) {
            return false;
        }
        m_log.Write("RELAY", "COM1 " + m_relay->SlavePath());
    }
    // With a relay that is not yet held this changes nothing, and Start succeeds with the card
    // off. Otherwise the card boots at once, without the delay.
    UpdatePower(Clock::now(), true);
    // Boot returns nothing; the failed stage is how its failure gets here. The details have
    // already gone to stderr and the log.
    if (m_stage == Stage::kFailed) {
        *error = "the card did not come up";
        return false;
    }
    return true;
}

void Card::Plug(TimePoint now) {
    m_log.Write("PLUG");
    m_plugged = true;
    UpdatePower(now, false);
}

void Card::Unplug(TimePoint now) {
    m_log.Write("UNPLUG");
    m_plugged = false;
    UpdatePower(now, false);
}

void Card::Eject(TimePoint now) {
    if (m_stage != Stage::kStorage) {
        m_log.Write("EJECT", "ignored: no storage volume");
        return;
    }
    m_links.Withdraw(VolumeName());
    m_log.Write("EJECT", VolumeName());
    // The power stays on, so only this flag makes the next boot choose the modem. Switching the
    // power off and on sets it again, and the volume comes back.
    m_storageNext = false;
    m_stage = Stage::kBooting;
    m_bootDue = now + std::chrono::milliseconds(m_options.bootMs);
}

void Card::UpdatePower(TimePoint now, bool immediate) {
    // Without a relay the plug alone decides. An event that leaves the result as it was, such as a
    // second Plug, must not restart a running card, hence the early return.
    bool powered = m_plugged && (!m_relay || m_relay->Held());
    if (powered == m_powered) {
        return;
    }
    m_powered = powered;
    if (!powered) {
        PowerOff();
        return;
    }
    m_log.Write("POWER", "on");
    m_storageNext = m_options.storage != 0;
    m_stage = Stage::kBooting;
    m_bootDue = now + std::chrono::milliseconds(m_options.bootMs);
    if (immediate) {
        Boot(now);
    }
}

void Card::Boot(TimePoint now) {
    std::string error;
    if (m_storageNext) {
        if (!m_links.Publish(VolumeName(), m_storageImage, &error)) {
            std::fprintf(stderr, "cardsim: %s\n", error.c_str());
            m_log.Write("ERROR", error);
            m_stage = Stage::kFailed;
            return;
        }
        m_stage = Stage::kStorage;
        m_log.Write("BOOT", "storage " + VolumeName() + " " + m_storageImage);
        return;
    }
    std::unique_ptr<Pty> pty = Pty::Create(&error);
    if (pty) {
        std::string target = pty->SlavePath();
        m_responder.PowerOn();
        // The session exists before any link points to its pty, so a station that opens the port
        // at once finds the modem side in place.
        m_session = std::make_unique<ModemSession>(std::move(pty), m_responder, m_log, now);
        // modem first: a station that sees COM<n> arrive looks for the modem link at once.
        if (m_links.Publish("modem", target, &error) &&
            m_links.Publish(ModemPortName(), target, &error)) {
            m_stage = Stage::kModem;
            m_log.Write("BOOT", "modem " + ModemPortName() + " " + target);
            return;
        }
        // The first link may have been published before the second failed, so it is taken back.
        m_links.Withdraw("modem");
        m_session.reset();
    }
    std::fprintf(stderr, "cardsim: %s\n", error.c_str());
    m_log.Write("ERROR", error);
    m_stage = Stage::kFailed;
}

// Can be called in any powered stage, so it withdraws the links of both the modem and the volume.
void Card::PowerOff() {
    // Links first, then the pty: a station told of the removal finds the port hung up.
    m_links.Withdraw(ModemPortName());
    m_links.Withdraw("modem");
    if (m_options.storage) {
        m_links.Withdraw(VolumeName());
    }
    m_session.reset();
    m_stage = Stage::kOff;
    m_log.Write("POWER", "off");
}

void Card::PreparePoll(PollSet& set, TimePoint now) {
    if (m_relay) {
        m_relay->PreparePoll(set, now);
    }
    // Remembers whether the session is part of this poll set, so AfterPoll does not look for
    // results of one that was never registered.
    m_sessionPolled = m_session != nullptr;
    if (m_session) {
        m_session->PreparePoll(set, now);
    }
    if (m_stage == Stage::kBooting) {
        set.WakeBy(m_bootDue);
    }
}

void Card::AfterPoll(const PollSet& set, TimePoint now) {
    // The session goes first, because a relay change below may cut the power and destroy it.
    if (m_session && m_sessionPolled) {
        m_session->AfterPoll(set, now);
    }
    if (m_relay && m_relay->AfterPoll(set)) {
        m_log.Write("RELAY", m_relay->Held() ? "on" : "off");
        UpdatePower(now, false);
    }
    // Checked last, so with a boot delay of 0 a card powered by the relay just above boots in the
    // same round.
    if (m_stage == Stage::kBooting && now >= m_bootDue) {
        Boot(now);
    }
}

void Card::Shutdown() {
    m_links.WithdrawAll();
    m_session.reset();
    m_relay.reset();
    if (!m_storageImage.empty()) {
        unlink(m_storageImage.c_str());
        // Cleared because the destructor calls Shutdown again, which must not unlink the file a
        // second time.
        m_storageImage.clear();
    }
}

}  // namespace cardsim
