#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <optional>

#include "tools/line/restart_backoff.h"

namespace line {

// The station of one socket: started, watched, started again with a back-off when it dies
// (a signal or a non-zero status), left alone when the operator closed it (status 0), and
// stopped with SIGTERM, then SIGKILL after a grace period, when the line ends.
class StationProcess : public QObject {
    Q_OBJECT

public:
    enum class State { kRunning, kWaitingToRestart, kClosedByOperator, kStopped };

    // A station's records writer waits at most 1 s at close (results::ResultWriter::kCloseWait)
    // and then syncs a few writes: the grace leaves it room, and the rest of closing.
    static constexpr int kGraceMs = 5000;

    // arguments: the station's options, without --socket.
    StationProcess(int socket, QString program, QStringList arguments, QObject* parent = nullptr);
    ~StationProcess() override;

    int Socket() const { return m_socket; }
    State CurrentState() const { return m_state; }
    // What the line's window says about this socket.
    QString StatusText() const;

    void Start();
    // SIGTERM now, SIGKILL after the grace period; Stopped() follows once it has ended.
    void Stop();
    // Whether the station has ended and will not start again by itself.
    bool Ended() const { return m_state == State::kClosedByOperator || m_state == State::kStopped; }

signals:
    void StateChanged();
    // The station died; why ("SIGKILL", "status 3") and the wait before it starts again.
    void Died(const QString& why, int restartInMs);

private:
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnError(QProcess::ProcessError error);
    void AfterDeath(const QString& why);

    int m_socket;
    QString m_program;
    QStringList m_arguments;
    QProcess* m_process = nullptr;
    QTimer m_restartTimer;
    QTimer m_killTimer;
    QElapsedTimer m_running;
    RestartBackoff m_backoff;
    State m_state = State::kStopped;
    bool m_stopping = false;
    QString m_lastDeath;  // why it died last
    QTime m_diedAt;
    std::optional<QTime> m_restartedAt;
};

}  // namespace line
