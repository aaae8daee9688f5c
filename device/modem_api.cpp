/*
 * Binds the modem library's entry points into one table at run time and keeps the state of the
 * single connection made through it. BindModemLibrary comes first; until then the slots are null
 * and the wrappers answer 0. OpenModem records the owner window and the port, then hands
 * OnModemEvent to the library, whose events from then on lead to PostShow on that window.
 * CloseModem ends the connection but leaves the owner and the port in place.
 */
#include "device/modem_api.h"

#include "platform/library_loader.h"

// The position in this list is the slot number that ModemSlot refers to, so an entry added or
// dropped in the middle shifts those after it. The null entries, 31, 33 and 36, hold places for
// that reason.
const char* const kModemSlotNames[kModemApiSlots] = {
    "mdmOpen",
    "mdmOpenQuick",
    "mdmClose",
    "mdmSave",
    "mdmSmsSend",
    "mdmSmsReceive",
    "mdmSmsTotal",
    "mdmVoiceCall",
    "mdmVoiceRelease",
    "mdmVoiceAnswer",
    "mdmCsq",
    "mdmUim",
    "mdmGetActiveComPort",
    "mdmNetConnectionStatus",
    "mdmNetStartSnmp",
    "mdmNetDialStatus",
    "mdmNetDial",
    "mdmNetHangup",
    "mdmSendDtmf",
    "mdmSetVol",
    "mdmGetVol",
    "mdmPbAddItem",
    "mdmPbDelItem",
    "mdmPbGetItem",
    "mdmPbGetMaxItemCount",
    "mdmSmsInfo",
    "mdmSmsGetAll",
    "mdmSmsDel",
    "mdmPbGetItems",
    "mdmCgmr",
    "mdmInstallModemDriver",
    nullptr,
    "mdmTest",
    nullptr,
    "mdmEdge",
    "mdmReg",
    nullptr,
    "mdmEncrypt",
    "mdmGetEsn",
    "mdmPsaLoop",
    "mdmSetIpr",
    "mdmBackup",
    "mdmSetImei",
    "mdmSetCinfo",
    "mdmReadCinfo",
    "mdmSetCD",
    "mdmUsbid",
    "mdmSendAtCommand",
    "mdmSendNoReturnAtCommand",
    "mdmInitActiveComPort",
};

ModemApiTable ModemApi = {};
ModemStateRecord ModemState;

namespace {

using GetActiveComPortFn = int (*)();
using OpenFn = int (*)(int, MdmEventCallback);
using CloseFn = int (*)(int);
using SendFn = int (*)(int, const char*, char*, int);

// The cast is unchecked: Fn has to match the library's real signature for that slot. The result is
// null for an empty slot, so callers test it before the call.
template <typename Fn>
Fn Slot(ModemSlot slot) {
    return reinterpret_cast<Fn>(ModemApi.slot[slot]);
}

}  // namespace

int BindModemLibrary() {
    // Cleared before loading, so that a failed load leaves no pointer from an earlier bind. The
    // table's pointers are not atomic, unlike the state, so binding must not overlap with calls
    // from other threads.
    ModemApi = {};
    ModemState.ownerWindow = nullptr;
    ModemState.opened = 0;
    ModemState.activePort = 0;
    ModemState.showPosted = false;
    void* library = platform::LoadLibraryByName("GPRS.dll");
    if (library == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < kModemApiSlots; ++i) {
        if (kModemSlotNames[i] != nullptr) {
            ModemApi.slot[i] = platform::LibrarySymbol(library, kModemSlotNames[i]);
        }
    }
    return 1;
}

int ModemGetActiveComPort() {
    auto getActiveComPort = Slot<GetActiveComPortFn>(kSlotMdmGetActiveComPort);
    return getActiveComPort ? getActiveComPort() : 0;
}

int ModemSendAtCommand(int port, const char* text, char* reply, int timeout) {
    auto send = Slot<SendFn>(kSlotMdmSendAtCommand);
    return send ? send(port, text, reply, timeout) : 0;
}

void ModemSendNoReturnAtCommand(int port, const char* text, char* reply, int timeout) {
    if (auto send = Slot<SendFn>(kSlotMdmSendNoReturnAtCommand)) {
        send(port, text, reply, timeout);
    }
}

int OpenModem(ModemOwnerWindow* owner) {
    // Set before the library's open is called, because the callback passed there looks the owner
    // up here.
    ModemState.ownerWindow = owner;
    // A show posted to an earlier window that went away is never handled.
    ModemState.showPosted = false;
    int port = ModemGetActiveComPort();
    // Stored even when it is 0 or the open then fails; CardPresence matches removal notices
    // against this value.
    ModemState.activePort = port;
    if (port == 0) {
        return kOpenNoActivePort;
    }
    auto open = Slot<OpenFn>(kSlotMdmOpen);
    int result = open ? open(port, OnModemEvent) : MDM_OPEN_PORT_FAILED;
    // A failed open leaves opened as it was, so after a failure from the closed state CloseModem
    // does not call the library.
    if (result == 0) {
        ModemState.opened = 1;
    }
    return result;
}

void CloseModem() {
    // exchange: a close on the dialog's thread and one at the end of a pass may meet.
    if (ModemState.opened.exchange(0) == 1) {
        if (auto close = Slot<CloseFn>(kSlotMdmClose)) {
            close(ModemState.activePort);
        }
    }
}

int OnModemEvent(int /*event*/, int /*code*/, const char* /*text*/) {
    // Read once, so the null test and the call use the same pointer even if OpenModem changes the
    // owner meanwhile. Without an owner the test stops before the exchange, and showPosted is not
    // left true with nobody to clear it.
    ModemOwnerWindow* owner = ModemState.ownerWindow;
    // A card that sends line after line costs the window one trip, not one per line.
    if (owner != nullptr && !ModemState.showPosted.exchange(true)) {
        // The flag falls once the window has handled the show: of three events before that, the
        // first posts and two are dropped, while a later one posts again.
        owner->PostShow([] { ModemState.showPosted = false; });
    }
    return 0;
}
