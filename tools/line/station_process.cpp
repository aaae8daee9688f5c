/*
 * Runs one station program and decides what its end means. Start launches a new QProcess; its end
 * arrives in OnFinished, or in OnError when it could not be launched, and a death goes on to
 * AfterDeath, which arms the restart timer that calls Start again. Stop sets a flag that blocks
 * further starts and makes any end count as stopped. Listeners are told through StateChanged and
 * Died, and the state is updated before either is emitted. The timers and process signals need a
 * running event loop.
 */
#include "tools/line/station_process.h"

#include <chrono>

#include "platform/signal_name.h"
#include "platform/termination_signals.h"

namespace line {

StationProcess::StationProcess(int socket, QString program, QStringList arguments, QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_program(std::move(program)),
      m_arguments(std::move(arguments)) {
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        // Set only here, so the first start shows plain "running" and later ones also tell when
        // and why they were restarted.
        m_restartedAt = QTime::currentTime();
        Start();
    });
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process != nullptr) {
            m_process->kill();
        }
    });
}

StationProcess::~StationProcess() {
    if (m_process != nullptr && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

void StationProcess::Start() {
    if (m_stopping) {
        return;
    }
    // The previous run's object is deleted at the next start and not in OnFinished, which is
    // called from that object's own signal.
    delete m_process;
    m_process = new QProcess(this);
    // The stations' rows and diagnostics go where the line's own go: its journal.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_process, &QProcess::finished, this, &StationProcess::OnFinished);
    connect(m_process, &QProcess::errorOccurred, this, &StationProcess::OnError);
    // The socket option goes first, followed by the options that were given to the constructor.
    QStringList arguments{QStringLiteral("--socket"), QString::number(m_socket)};
    arguments += m_arguments;
    // State and clock are set before the launch, so that a failure reported during start() is not
    // overwritten by kRunning and has a start time to measure from.
    m_state = State::kRunning;
    m_running.start();
    m_process->start(m_program, arguments);
    emit StateChanged();
}

void StationProcess::Stop() {
    // Must be set before the process is told to end, or OnFinished would take its end for a death
    // and start it again.
    m_stopping = true;
    // A station waiting to restart has no process to end; without its timer it stays down.
    m_restartTimer.stop();
    // No finished signal will come from a process that is not running, so the state is settled
    // here. A station the operator closed keeps that state, and its status line with it.
    if (m_process == nullptr || m_process->state() == QProcess::NotRunning) {
        if (m_state != State::kClosedByOperator) {
            m_state = State::kStopped;
        }
        emit StateChanged();
        return;
    }
    m_process->terminate();
    // If the process ends within the grace period, OnFinished stops this timer before it fires.
    m_killTimer.start(kGraceMs);
}

void StationProcess::OnFinished(int exitCode, QProcess::ExitStatus status) {
    m_killTimer.stop();
    // Comes before the look at the exit status, since an end that was asked for is no death, even
    // by SIGKILL.
    if (m_stopping) {
        m_state = State::kStopped;
        emit StateChanged();
        return;
    }
    if (status == QProcess::NormalExit && exitCode == 0) {
        m_state = State::kClosedByOperator;
        emit StateChanged();
        return;
    }
    // Qt gives the signal's number as the exit code of a process a signal ended; a station
    // that caught one and closed cleanly ends with 128 and its number.
    if (status == QProcess::CrashExit) {
        AfterDeath(QString::fromStdString(platform::SignalName(exitCode)));
    } else if (exitCode > platform::kSignalExitBase) {
        AfterDeath(
            QString::fromStdString(platform::SignalName(exitCode - platform::kSignalExitBase)));
    } else {
        AfterDeath(QStringLiteral("status %1").arg(exitCode));
    }
}

void StationProcess::OnError(QProcess::ProcessError error) {
    // Only a failed start gets no finished signal.
    if (error == QProcess::FailedToStart && !m_stopping) {
        AfterDeath(QStringLiteral("no start: ") + m_process->errorString());
    }
}

void StationProcess::AfterDeath(const QString& why) {
    // Measured from Start, so a program that cannot be launched counts as a very short run and its
    // waits grow.
    auto ranFor = std::chrono::milliseconds(m_running.elapsed());
    int waitMs = static_cast<int>(m_backoff.AfterDeath(ranFor).count());
    m_lastDeath = why;
    m_diedAt = QTime::currentTime();
    m_state = State::kWaitingToRestart;
    // Armed before the signals, because StatusText takes the wait from this timer's interval.
    m_restartTimer.start(waitMs);
    emit Died(why, waitMs);
    emit StateChanged();
}

QString StationProcess::StatusText() const {
    const QString format = QStringLiteral("HH:mm:ss");
    switch (m_state) {
        case State::kRunning:
            return m_restartedAt ? QStringLiteral("running, restarted at %1 after %2")
                                       .arg(m_restartedAt->toString(format), m_lastDeath)
                                 : QStringLiteral("running");
        case State::kWaitingToRestart:
            return QStringLiteral("ended at %1 (%2), restarting in %3 s")
                .arg(m_diedAt.toString(format), m_lastDeath)
                .arg((m_restartTimer.interval() + 999) / 1000);
        case State::kClosedByOperator:
            return QStringLiteral("stopped by the operator");
        case State::kStopped:
            break;
    }
    return QStringLiteral("stopped");
}

}  // namespace line
