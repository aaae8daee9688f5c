/*
 * Runs one AT port as a state machine driven by the poll loop: PreparePoll states what to wait
 * for, AfterPoll does the work. Input is cut into lines, answered by the responder and queued in
 * m_out, which Flush writes as far as the pty takes it. A delayed reply holds back the lines
 * behind it, so replies keep the order of their commands. m_reader tells whether somebody has the
 * port open; ReaderGone clears it together with all state that belonged to that opener.
 */
#include "tools/cardsim/modem_session.h"

#include <unistd.h>

#include <cerrno>

namespace cardsim {

namespace {

// Endless lines are made only while less than this waits to be written, so that a reader that
// does not read stops the stream instead of filling memory.
constexpr std::size_t kEndlessBacklog = 4096;

}  // namespace

ModemSession::ModemSession(std::unique_ptr<Pty> pty, Responder& responder, EventLog& log,
                           TimePoint boot)
    : m_pty(std::move(pty)), m_responder(responder), m_log(log) {
    // Timers count from boot, not from the opening of the port. They point into the script's list,
    // which must stay in place while the session lives.
    for (const TimedUrc& urc : m_responder.GetScript().urcs) {
        m_urcTimers.push_back(UrcTimer{&urc, boot + std::chrono::milliseconds(urc.afterMs)});
    }
}

ModemSession::~ModemSession() {
    StopEndless();
}

void ModemSession::PreparePoll(PollSet& set, TimePoint now) {
    if (m_reader) {
        short events = POLLIN;
        // POLLOUT is asked for only with something to send, since a writable master would
        // otherwise end every wait at once.
        if (!m_out.empty() || m_endless) {
            events |= POLLOUT;
        }
        m_index = set.Add(m_pty->Master(), events);
    } else {
        // While the slave is closed the master reports hang-up at every poll; look for an
        // opener at intervals instead.
        m_index = PollSet::kNone;
        set.WakeBy(now + kOpenCheck);
    }
    if (m_delayed) {
        set.WakeBy(m_delayed->due);
    }
    for (const UrcTimer& timer : m_urcTimers) {
        if (!timer.done) {
            set.WakeBy(timer.due);
        }
    }
}

void ModemSession::AfterPoll(const PollSet& set, TimePoint now) {
    if (m_index != PollSet::kNone) {
        short events = set.Revents(m_index);
        // Hang-up also leads to a read, so that bytes written just before the close are still
        // taken.
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            ReadInput(now);
        }
        // Hang-up with a read that did not fail would otherwise wake every poll at once.
        if (m_reader && (events & POLLHUP) && !m_pty->SlaveHeld()) {
            ReaderGone();
        }
    } else if (m_pty->SlaveHeld()) {
        // Set before reading, because Queue drops replies while m_reader is false.
        m_reader = true;
        m_log.Write("OPEN", m_pty->SlavePath());
        ReadInput(now);
    }
    // Timers go before Flush, so what they queue leaves in this same round.
    FireTimers(now);
    Flush();
}

void ModemSession::ReadInput(TimePoint now) {
    char buffer[1024];
    while (true) {
        ssize_t n = read(m_pty->Master(), buffer, sizeof buffer);
        if (n > 0) {
            for (std::string& line : m_input.Feed(std::string_view(buffer, n))) {
                OnLine(std::move(line), now);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // EIO (or end of file): the last holder of the slave closed it.
        if (m_reader) {
            ReaderGone();
        }
        return;
    }
}

void ModemSession::OnLine(std::string line, TimePoint now) {
    // Any new line ends an endless reply, but what Flush has already put into m_out is still sent.
    if (m_endless) {
        StopEndless();
    }
    if (m_delayed) {
        m_waiting.push_back(std::move(line));
        return;
    }
    Process(line, now);
}

// For a line that had to wait, this runs when its turn comes, so its RX stamp is that time and not
// its arrival.
void ModemSession::Process(const std::string& line, TimePoint now) {
    m_log.Write("RX", EscapeBytes(line));
    Reply reply = m_responder.Answer(line);
    if (reply.silent) {
        m_log.Write("SILENT", EscapeBytes(line));
        return;
    }
    Queue(reply.echo);
    for (const std::string& urc : reply.urcs) {
        m_log.Write("URC", EscapeBytes(urc));
        Queue(Frame(urc));
    }
    // Only the body and the endless part are delayed; the echo and the reply's codes are queued
    // already.
    if (reply.delayMs > 0) {
        m_delayed = Delayed{now + std::chrono::milliseconds(reply.delayMs), std::move(reply)};
        return;
    }
    SendBody(reply);
}

void ModemSession::SendBody(const Reply& reply) {
    if (!reply.body.empty()) {
        m_log.Write("TX", EscapeBytes(reply.body));
        Queue(reply.body);
    }
    // An empty list must not start a stream, as Flush takes the next index modulo its size.
    if (!reply.endless.empty() && m_reader) {
        m_endless = Endless{reply.endless};
        m_log.Write("ENDLESS", "start");
    }
}

void ModemSession::StopEndless() {
    if (m_endless) {
        m_log.Write("ENDLESS", "stop after " + std::to_string(m_endless->bytes) + " bytes");
        m_endless.reset();
    }
}

void ModemSession::Queue(const std::string& bytes) {
    if (m_reader) {
        m_out += bytes;
    }
}

void ModemSession::Flush() {
    while (m_reader) {
        // Tops up to the limit with whole frames, going round the list: three lines are sent as 0,
        // 1, 2, 0. The byte count is of frames made, not of bytes delivered.
        while (m_endless && m_out.size() < kEndlessBacklog) {
            std::string frame = Frame(m_endless->lines[m_endless->next]);
            m_endless->next = (m_endless->next + 1) % m_endless->lines.size();
            m_endless->bytes += frame.size();
            m_out += frame;
        }
        if (m_out.empty()) {
            return;
        }
        ssize_t n = write(m_pty->Master(), m_out.data(), m_out.size());
        if (n > 0) {
            m_out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        ReaderGone();
    }
}

void ModemSession::FireTimers(TimePoint now) {
    if (m_delayed && now >= m_delayed->due) {
        Reply reply = std::move(m_delayed->reply);
        // Cleared before the waiting lines run, since Process may set a new delay. If the second
        // of three lines is delayed, the third stays in m_waiting.
        m_delayed.reset();
        SendBody(reply);
        // Lines that came meanwhile, in order, until one of them is delayed again.
        while (!m_delayed && !m_waiting.empty()) {
            std::string line = std::move(m_waiting.front());
            m_waiting.pop_front();
            StopEndless();
            Process(line, now);
        }
    }
    // Timed codes do not wait for a delayed reply, so one can appear between an echo and its body.
    for (UrcTimer& timer : m_urcTimers) {
        if (timer.done || now < timer.due) {
            continue;
        }
        if (m_reader) {
            m_log.Write("URC", EscapeBytes(timer.urc->text));
            Queue(Frame(timer.urc->text));
        } else {
            m_log.Write("URC", EscapeBytes(timer.urc->text) + " (dropped, port closed)");
        }
        if (timer.urc->everyMs > 0) {
            // Counting from the due time avoids drift: due 1000, every 200, handled at 1050 gives
            // 1200. Handled at 1500, 1200 is past, so the next is 1700 and the missed ones are
            // skipped.
            timer.due += std::chrono::milliseconds(timer.urc->everyMs);
            if (timer.due < now) {
                timer.due = now + std::chrono::milliseconds(timer.urc->everyMs);
            }
        } else {
            timer.done = true;
        }
    }
}

// The timed codes run on, and the responder is not told.
void ModemSession::ReaderGone() {
    m_reader = false;
    m_log.Write("CLOSE", m_pty->SlavePath());
    StopEndless();
    m_out.clear();
    m_waiting.clear();
    m_delayed.reset();
    m_input.Reset();
    // Bytes still in flight would greet the next opener as stale replies.
    m_pty->DropOutput();
}

}  // namespace cardsim
