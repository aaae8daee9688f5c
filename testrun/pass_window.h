#pragma once

#include "device/modem_api.h"
#include "results/common/pass_record.h"
#include "support/profile.h"
#include "testrun/command_record.h"
#include "testrun/run_index_list.h"

// What a test pass needs of the window it runs for. Every operation may be called from the
// pass's thread.
class PassWindow {
public:
    virtual ~PassWindow() = default;

    virtual CProfile& PlanProfile() = 0;
    // Read again before every command.
    virtual const RunIndexList& RunOrder() const = 0;
    // 0: description layout; any other value: command layout.
    virtual int DispType() const = 0;
    virtual ModemOwnerWindow* ModemOwner() = 0;

    // Appends a row of three UTF-8 texts at the end of the result list and scrolls it into
    // view. The window's thread adds it, in the order the rows come; the pass does not wait for
    // it. A pass whose card was replaced by one with a list of its own adds nothing to it.
    virtual void AppendResultRow(const char* firstCell, const char* resultCell,
                                 const char* verdictCell) = 0;
    // The row of a command that passed (1) or failed (0), in the window's layout.
    void WriteCommandRow(int position, CommandRecord record, int passed);

    // A record for a new pass with its id, station, socket, plan and loop position filled in;
    // the pass adds the rest.
    virtual results::PassRecord NewPassRecord() = 0;
    // Takes the finished record of a pass, once per pass, before EndPass; never waits for a
    // disk or a network.
    virtual void RecordPass(results::PassRecord record) = 0;

    // Shows the verdict (1 passed, anything else failed) and ends the pass's run control.
    virtual void EndPass(int verdict) = 0;
    virtual void KillElapsedTimer() = 0;
    // A message box with only OK; returns once the operator has closed it.
    virtual void ShowMessage(const char* utf8Text) = 0;
};
