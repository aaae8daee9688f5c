/*
 * Overwrites a top-level window's two X11 title properties with empty values, talking to the X
 * server over Qt's own connection. It acts only when Qt's title is empty and the native window
 * exists.
 */
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/window/native_title.h"

namespace platform {
namespace {

// Waits for the server's reply, which the caller of xcb has to free. Gives XCB_ATOM_NONE when the
// request fails.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

void BlankNativeTitle(QWidget& window) {
    // internalWinId, unlike winId, does not create a native window as a side effect.
    if (!window.windowTitle().isEmpty() || !window.isWindow() || window.internalWinId() == 0) {
        return;
    }
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        // Replacing with zero elements keeps the property but leaves it empty.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 0, nullptr);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    // xcb buffers requests, and no reply is awaited here that would send them.
    xcb_flush(connection);
}

}  // namespace platform
