#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "results/common/pass_record.h"
#include "results/forwarding/forwarder.h"
#include "results/local/result_writer.h"

// The station's side of its records: hands every pass to the writer, prints the verdict line
// once the pass is recorded durably, and tells the operator when records cannot be written and
// when they can again. When the line has a results server, a forwarder beside the writer sends
// the committed passes there; its outages are told in the journal only.
//
// The path of one record:
//   1. the pass (testrun/pass_sequence) fills a results::PassRecord as its commands run, and
//      the dialog (app/pass_records.cpp) hands it to Submit here;
//   2. the writer (results/local/result_writer) commits it on its own thread to the station's
//      SQLite file (results/local/result_store); one it cannot commit goes at once to the
//      fallback file, synced, which the writer takes back in once the file can be written;
//   3. OnPassRecorded prints the verdict line, the one place it is printed, and nudges the
//      forwarder;
//   4. the forwarder (results/forwarding/forwarder) reads the committed passes the line's
//      server does not have yet, stores each there (results/server/server_store) and marks it
//      forwarded in the file.
class RecordKeeper : public results::WriterEvents, public results::ForwarderEvents {
public:
    // window owns the message boxes; it must outlive Close().
    explicit RecordKeeper(QWidget* window);
    ~RecordKeeper() override;

    // Finds the database, prints its path and starts the writer, and the forwarder when a
    // server is set.
    void Start();
    void Submit(results::PassRecord record);
    // What waits for the database is tried again before each pass.
    void BeforePass();
    // Ends the writer, within its bound for closing; then the forwarder. No message box from
    // here on.
    void Close();

    const std::string& Station() const { return m_station; }

    // "verdict\tPASS" or "verdict\tFAIL" on standard output; nothing for a pass without one.
    static void PrintVerdict(results::Verdict verdict);
    const std::string& DatabasePath() const { return m_writer.DatabasePath(); }

private:
    void OnPassRecorded(const results::PassRecord& record,
                        const std::string& fallbackPath) override;
    void OnWritingFailed(const std::string& path, const std::string& reason) override;
    void OnWritingResumed(const std::string& path) override;
    void OnDatabaseSetAside(const std::string& path, const std::string& newName,
                            const std::string& reason) override;
    void OnPassesUnrecorded(std::size_t count, const std::string& reason) override;
    void OnPassesRemoved(std::int64_t count, std::int64_t beforeMs) override;
    void OnUpkeepFailed(const std::string& reason) override;
    void OnPassesLost(std::size_t count, const std::string& reason) override;
    void OnPassesImported(const std::string& fallbackPath, std::size_t count) override;
    void OnFallbackTrouble(const std::string& fallbackPath, const std::string& reason) override;
    void OnFallbackLinesKept(const std::string& fallbackPath, const std::string& keptAs,
                             std::size_t lines, const std::string& why) override;

    void OnForwardingStopped(const std::string& server, const std::string& reason) override;
    void OnForwardingResumed(const std::string& server) override;
    void OnForwardingInTheClear(const std::string& server) override;
    void OnPassRefused(const std::string& server, const std::string& passId,
                       const std::string& reason) override;

    // A message box that the writer does not wait for.
    void Tell(const QString& text);

    QPointer<QWidget> m_window;
    std::string m_station;
    results::ResultWriter m_writer;
    std::string m_shownServer;  // without its password; empty without a server
    std::string m_retention;    // in words, or why the configuration cannot be read
    bool m_retentionRefused = false;
    std::unique_ptr<results::Forwarder> m_forwarder;  // none without a server
    std::atomic<bool> m_closing{false};
};
