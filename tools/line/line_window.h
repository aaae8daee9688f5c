#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "tools/line/socket_grid.h"

class QLabel;

namespace line {

class SocketNotice;
class StationProcess;

// The line's own window, "brenkor_test (all sockets)": a line per socket telling whether its
// station runs, was restarted and why, or was closed by the operator. Closing it stops every
// station and ends the program once they have all ended; so does the last station the
// operator closes, since nothing is left to watch.
class LineWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr char kTitle[] = "brenkor_test (all sockets)";

    LineWindow(const std::vector<int>& sockets, const QString& stationProgram);
    ~LineWindow() override;

    // Starts the stations: each at its cell of the layout and at its font size, or, without
    // a layout, wherever the window manager puts them; note says why.
    void StartStations(const std::optional<GridLayout>& layout, int pointSize, const QString& note);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowState(StationProcess* station);
    void OnDied(StationProcess* station, const QString& why, int restartInMs);
    void StopAll();
    void QuitOnceAllEnded();

    QString m_program;
    std::vector<StationProcess*> m_stations;  // children
    std::map<int, QLabel*> m_lines;           // by socket
    std::map<int, QRect> m_cells;             // by socket, when laid out
    std::map<int, std::unique_ptr<SocketNotice>> m_notices;
    QLabel* m_note;
    bool m_stopping = false;
};

}  // namespace line
