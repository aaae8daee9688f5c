/*
 * Marks the plan's title with the socket number, if that is above zero.
 */
#include "app/socket_title.h"

QString WindowTitle(const std::string& planTitle, int socket) {
    QString title = QString::fromStdString(planTitle);
    if (socket <= 0) {
        return title;
    }
    QString mark = QStringLiteral("[%1]").arg(socket);
    // Trimming only tests for blankness; a nonblank title keeps its outer spaces.
    return title.trimmed().isEmpty() ? mark : title + QStringLiteral("  ") + mark;
}
