#pragma once

#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace line {

// A note on a socket's place on the screen that its station died and when it starts again:
// a small window of its own over the grid cell, which the operator closes when read. Not
// modal, so every other station goes on being usable. While shown it keeps itself above the
// station's window, which opens again on the same cell, also where no window manager keeps
// it on top.
class SocketNotice : public QWidget {
    Q_OBJECT

public:
    SocketNotice(int socket, QRect cell);

    static QString TitleFor(int socket);

    // Replaces the text and shows the notice, raised, on the cell.
    void Tell(const QString& text);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_text;
    QRect m_cell;
    QTimer m_raise;
};

}  // namespace line
