/*
 * Shows a large-print message over one socket's cell and keeps raising it until it is hidden. Tell
 * fills, sizes, places and shows the window and starts the raise timer; hiding it stops the timer.
 * The object outlives being hidden, so Tell can be called again for the next death.
 */
#include "tools/line/socket_notice.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace line {
namespace {

constexpr int kRaiseMs = 500;

}  // namespace

// Has no parent widget, which makes it a top-level window of its own; whoever creates it must
// delete it.
SocketNotice::SocketNotice(int socket, QRect cell)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint),
      m_text(new QLabel(this)),
      m_cell(cell) {
    setWindowTitle(TitleFor(socket));
    setAttribute(Qt::WA_ShowWithoutActivating);  // the operator may be typing elsewhere
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    QFont big = m_text->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    m_text->setFont(big);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // Hides instead of deleting, since the owner keeps the notice for reuse.
    connect(ok, &QPushButton::clicked, this, &QWidget::hide);
    connect(&m_raise, &QTimer::timeout, this, &QWidget::raise);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

void SocketNotice::hideEvent(QHideEvent* event) {
    // Stopped here and not in the button's handler, so that any way of hiding the window ends the
    // raising.
    m_raise.stop();
    QWidget::hideEvent(event);
}

QString SocketNotice::TitleFor(int socket) {
    return QStringLiteral("Socket %1 restarted").arg(socket);
}

void SocketNotice::Tell(const QString& text) {
    m_text->setText(text);
    // The width comes first, because the height of wrapped text depends on it; adjustSize then
    // finds that height. A cell 900 wide gives a notice 600 wide.
    setFixedWidth(m_cell.width() * 2 / 3);
    adjustSize();
    // In the middle of the cell, where the operator of that socket looks.
    move(m_cell.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    // Starting a timer that already runs restarts it, so a second death while the notice is up is
    // harmless to the raising.
    m_raise.start(kRaiseMs);
}

}  // namespace line
