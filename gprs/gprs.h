#pragma once

// The modem library's entry points, as the station binds them by name. A port is named by its
// number: 5 stands for COM5 of the device directory.
extern "C" {

// Results of mdmOpen.
enum {
    MDM_OPEN_OK = 0,
    MDM_OPEN_PORT_FAILED = 1,  // the port cannot be opened or is no tty
    MDM_OPEN_OTHER_ERROR = 2,  // the card answered, but with an error
    MDM_OPEN_NO_ANSWER = 6,
    MDM_OPEN_NO_SIM = 9,
};

// Events handed to the callback.
enum {
    // text: one line the card sent on its own, e.g. "^RSSI: 17". Of the lines that arrive
    // during one call the newest MDM_UNSOLICITED_KEPT are reported; code is the number of
    // older lines dropped just before this one (0 but after a flood).
    MDM_EVENT_UNSOLICITED = 1,
    MDM_EVENT_HANGUP = 2,  // the card's port hung up (card pulled); text is null
};

enum { MDM_UNSOLICITED_KEPT = 64 };

// Time-out used for a send whose time-out is zero or negative, in milliseconds.
enum { MDM_DEFAULT_TIMEOUT_MS = 5000 };

// Reply buffers hold 259 bytes and a terminating zero.
enum { MDM_REPLY_SIZE = 260 };

typedef int (*MdmEventCallback)(int event, int code, const char* text);

// The COM number of the card's AT port, 0 while none is active.
int mdmGetActiveComPort(void);

// Opens the card's port, turns echo off and checks that the card answers and has its SIM.
// The callback (may be null) receives events from then on, on the thread that is in a call of
// this library.
int mdmOpen(int port, MdmEventCallback callback);

// Closes the port; safe while another thread is inside a send on it, which then returns 0.
int mdmClose(int port);

// Sends the command and a CR and gathers the reply up to its final result code or the
// time-out (milliseconds). Non-zero when a reply arrived; reply then holds it, framing kept,
// cut to 259 bytes and terminated. 0 when nothing came, the card went away or the port closed;
// reply is then empty.
int mdmSendAtCommand(int port, const char* command, char* reply, int timeout);

// Sends the command without judging the reply. The reply is waited for (up to the time-out)
// and dropped; when it comes later, the next send waits for it first (up to that send's
// time-out, at most 2 s), so it never passes for the reply to a later command. reply is not
// written.
int mdmSendNoReturnAtCommand(int port, const char* command, char* reply, int timeout);
}
