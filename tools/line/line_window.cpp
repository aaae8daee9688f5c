/*
 * Shows one status line per socket and owns the station processes behind them. The constructor
 * builds the labels and fixes the window's size; StartStations then creates one StationProcess per
 * label and listens to it. Each state change rewrites that socket's label and checks whether the
 * program can quit, while a death also brings up a notice on the socket's grid cell. Closing the
 * window asks the stations to stop, and the quit follows from their later state changes, so the
 * event loop must keep running until then.
 */
#include "tools/line/line_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

#include "tools/line/socket_notice.h"
#include "tools/line/station_process.h"

namespace line {

LineWindow::LineWindow(const std::vector<int>& sockets, const QString& stationProgram)
    : m_program(stationProgram), m_note(new QLabel(this)) {
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    for (int socket : sockets) {
        auto* line = new QLabel(this);
        line->setTextFormat(Qt::PlainText);
        // As wide as the longest text it will hold, so the window never grows over the grid.
        line->setMinimumWidth(line->fontMetrics().horizontalAdvance(
            QStringLiteral("Socket 8: running, restarted at 00:00:00 after status 255")));
        layout->addWidget(line);
        m_lines.emplace(socket, line);
        line->setText(QStringLiteral("Socket %1: not started").arg(socket));
    }
    m_note->setWordWrap(true);
    m_note->setText(QStringLiteral("Closing this window stops every station."));
    layout->addWidget(m_note);
    // The caller needs the final size before it lays out the grid, so it is fixed here with the
    // texts already in place.
    setFixedSize(sizeHint());
}

// Defined here because the notices are held by unique_ptr to a type the header only declares;
// deleting them needs the full type.
LineWindow::~LineWindow() = default;

void LineWindow::StartStations(const std::optional<GridLayout>& layout, int pointSize,
                               const QString& note) {
    if (!note.isEmpty()) {
        m_note->setText(note + QStringLiteral("\n") + m_note->text());
    }
    int index = 0;
    // The map iterates in ascending socket order, so the lowest socket takes the first cell,
    // whatever order the constructor was given. The layout must hold at least as many cells as
    // there are labels.
    for (const auto& [socket, line] : m_lines) {
        QStringList arguments{QStringLiteral("--font-size"), QString::number(pointSize)};
        if (layout) {
            const Rect& cell = layout->windows[static_cast<std::size_t>(index)];
            // The cell is kept for OnDied, which centres the notice on it.
            m_cells.emplace(socket, QRect(cell.x, cell.y, cell.width, cell.height));
            arguments << QStringLiteral("--position")
                      << QStringLiteral("%1,%2").arg(cell.x).arg(cell.y);
        }
        ++index;
        auto* station = new StationProcess(socket, m_program, arguments, this);
        m_stations.push_back(station);
        // Connected before Start, which itself emits StateChanged; otherwise the label would go on
        // saying "not started".
        connect(station, &StationProcess::StateChanged, this,
                [this, station] { ShowState(station); });
        connect(station, &StationProcess::Died, this,
                [this, station](const QString& why, int restartInMs) {
                    OnDied(station, why, restartInMs);
                });
        station->Start();
    }
}

void LineWindow::ShowState(StationProcess* station) {
    m_lines.at(station->Socket())
        ->setText(
            QStringLiteral("Socket %1: %2").arg(station->Socket()).arg(station->StatusText()));
    // Checked on every state change, so the program also ends when the operator closes the last
    // station and nobody closes this window.
    QuitOnceAllEnded();
}

void LineWindow::OnDied(StationProcess* station, const QString& why, int restartInMs) {
    const int socket = station->Socket();
    auto cell = m_cells.find(socket);
    if (cell == m_cells.end()) {
        return;  // no place of its own on the screen; the status line tells it
    }
    // One notice per socket, made at its first death and reused afterwards, so repeated deaths
    // replace the text instead of piling up windows.
    std::unique_ptr<SocketNotice>& notice = m_notices[socket];
    if (!notice) {
        notice = std::make_unique<SocketNotice>(socket, cell->second);
    }
    notice->Tell(QStringLiteral("The station of socket %1 ended at %2 (%3).\n"
                                "It starts again in %4 s. The card in this socket must be "
                                "tested again.")
                     .arg(socket)
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), why)
                     .arg((restartInMs + 999) / 1000));
}

void LineWindow::closeEvent(QCloseEvent* event) {
    // A second close while the stations are still ending does nothing more here, since StopAll
    // acts once.
    StopAll();
    if (std::all_of(m_stations.begin(), m_stations.end(),
                    [](const StationProcess* station) { return station->Ended(); })) {
        event->accept();
        return;
    }
    // Stays until the stations have ended, so that nobody starts the line again over them.
    event->ignore();
}

void LineWindow::StopAll() {
    if (m_stopping) {
        return;
    }
    // Set before the loop, because a station that is not running reports its new state from within
    // Stop and so comes back into this window.
    m_stopping = true;
    m_note->setText(QStringLiteral("Stopping every station..."));
    for (StationProcess* station : m_stations) {
        station->Stop();
    }
    // Covers the case where no station had anything left to end and no later signal would come.
    QuitOnceAllEnded();
}

void LineWindow::QuitOnceAllEnded() {
    // all_of is true for an empty list, so the first test keeps a window without stations from
    // quitting the program. A station waiting to restart does not count as ended.
    bool allEnded = !m_stations.empty() &&
                    std::all_of(m_stations.begin(), m_stations.end(),
                                [](const StationProcess* station) { return station->Ended(); });
    if (allEnded) {
        QApplication::quit();
    }
}

}  // namespace line
