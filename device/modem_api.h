#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "gprs/gprs.h"

// The station's single modem connection, over the modem library bound at run time.

constexpr std::size_t kModemApiSlots = 50;

enum ModemSlot : std::size_t {
    kSlotMdmOpen = 0,
    kSlotMdmClose = 2,
    kSlotMdmGetActiveComPort = 12,
    kSlotMdmSendAtCommand = 47,
    kSlotMdmSendNoReturnAtCommand = 48,
};

// The library's names by slot; null for the three slots that are never bound.
extern const char* const kModemSlotNames[kModemApiSlots];

// The library's entry points by slot; an empty slot is null and is never called.
struct ModemApiTable {
    void* slot[kModemApiSlots];
};
extern ModemApiTable ModemApi;

// The window the library's events concern.
class ModemOwnerWindow {
public:
    virtual ~ModemOwnerWindow() = default;
    // Shows the window if it is hidden, on the window's own thread. Called from any thread;
    // returns at once, without waiting for the window's thread. handled runs afterwards, also
    // when the window went away before it could be shown.
    virtual void PostShow(std::function<void()> handled) = 0;
};

// The dialog's thread, the test pass and the library's callback all touch these, so each is
// an atomic word.
struct ModemStateRecord {
    std::atomic<ModemOwnerWindow*> ownerWindow{nullptr};
    std::atomic<int> opened{0};
    std::atomic<int> activePort{0};       // port of the last OpenModem; kept after CloseModem
    std::atomic<bool> showPosted{false};  // a show is on its way to the owner window
};
extern ModemStateRecord ModemState;

constexpr int kOpenNoActivePort = 100;

// Clears the table and the state, loads "GPRS.dll" and binds every name it has. 1 when the
// library was loaded, 0 otherwise (every slot then stays empty).
int BindModemLibrary();

// 0 when the modem of the active port is open, kOpenNoActivePort when no card's port is
// active, else the library's failure code (1 also when the library lacks mdmOpen).
int OpenModem(ModemOwnerWindow* owner);

// Closes the modem if it is open; the active port number stays.
void CloseModem();

// The callback handed to the library: shows the owner window when it is hidden. Never waits
// for the window: while one show is on its way, further events add nothing and are dropped.
int OnModemEvent(int event, int code, const char* text);

// The library's calls, safe when the library or the entry point is missing: no port is ever
// active, and no command is ever answered.
int ModemGetActiveComPort();
int ModemSendAtCommand(int port, const char* text, char* reply, int timeout);
void ModemSendNoReturnAtCommand(int port, const char* text, char* reply, int timeout);
