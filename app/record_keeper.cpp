/*
 * Stands between the window and the stored results: passes go in through Submit to the writer, and
 * what became of them comes back through the On... callbacks. Each callback prints a tab-separated
 * line, and those that concern the operator also open a message box through Tell. With a results
 * server configured, a forwarder works from the same database path and is nudged when passes have
 * reached the database. Start must run before passes are submitted, and Close ends the writer
 * first and the forwarder after it.
 */
#include "app/record_keeper.h"

#include <cstdio>

#include "platform/window/message_box.h"
#include "platform/window/ui_thread.h"
#include "results/common/utc_time.h"
#include "results/local/results_path.h"
#include "results/local/retention.h"
#include "results/server/server_config.h"

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Lines for the journal and for scripts, on standard output like the rows and verdicts;
// trouble goes to standard error as well.
void PrintLine(const std::string& line, bool trouble = false) {
    std::printf("%s\n", line.c_str());
    // Standard output is buffered when it goes to a pipe, so without the flush a script would see
    // the line late.
    std::fflush(stdout);
    if (trouble) {
        std::fprintf(stderr, "brenkor_test: %s\n", line.c_str());
    }
}

}  // namespace

RecordKeeper::RecordKeeper(QWidget* window)
    : m_window(window),
      m_station(results::StationName()),
      m_writer(results::ResultsDatabasePath(), *this) {
    // Without a server m_forwarder stays null, which is why every use of it is checked.
    std::optional<std::string> server = results::ResultsServer();
    if (server) {
        // The printed form has no password; the forwarder gets the full string.
        m_shownServer = results::WithoutPassword(*server);
        m_forwarder = std::make_unique<results::Forwarder>(m_writer.DatabasePath(), *server, *this);
    }
    // The rule depends on whether a server is configured.
    results::Result<std::optional<results::Retention>> retention =
        results::RetentionFor(server.has_value());
    if (retention) {
        m_writer.SetRetention(*retention);
        m_retention = results::RetentionText(*retention);
    } else {
        // The field now holds the reason for the refusal instead of the rule, and the flag tells
        // Start which of the two to print. The writer gets no retention in this case.
        m_retention = retention.error().message;
        m_retentionRefused = true;
    }
}

RecordKeeper::~RecordKeeper() {
    Close();
}

// The path and the retention are printed before the writer starts, so they stand ahead of the
// lines its work brings.
void RecordKeeper::Start() {
    PrintLine("results\t" + m_writer.DatabasePath());
    if (m_retentionRefused) {
        PrintLine("results\tretain-refused\t" + m_retention, true);
    } else {
        PrintLine("results\tretain\t" + m_retention);
    }
    m_writer.Start();
    if (std::optional<std::string> exposed = results::ExposedSecretWarning()) {
        PrintLine("results\texposed-secret\t" + *exposed, true);
    }
    if (m_forwarder) {
        PrintLine("results\tforward-to\t" + m_shownServer);
        m_forwarder->Start();
    }
}

// Prints no verdict: that waits for OnPassRecorded.
void RecordKeeper::Submit(results::PassRecord record) {
    m_writer.Submit(std::move(record));
}

// StartTestPass calls this before it starts a pass's thread, so the writer is asked to retry with
// each new pass.
void RecordKeeper::BeforePass() {
    m_writer.Retry();
}

void RecordKeeper::Close() {
    // Set before the writer closes, so that callbacks during the closing still print their lines
    // but open no boxes.
    m_closing = true;
    m_writer.Close();
    if (m_forwarder) {
        // Stopped after the writer, whose last recorded passes may still nudge it.
        m_forwarder->Stop();
    }
}

// A pass without a verdict prints nothing. The window also calls this directly when it has no
// record keeper.
void RecordKeeper::PrintVerdict(results::Verdict verdict) {
    if (verdict != results::Verdict::kNone) {
        PrintLine(std::string("verdict\t") + results::VerdictName(verdict));
    }
}

void RecordKeeper::OnPassRecorded(const results::PassRecord& record,
                                  const std::string& fallbackPath) {
    // A path here means that the pass went to the fallback file and not to the database.
    if (!fallbackPath.empty()) {
        PrintLine("results\tkept\t" + fallbackPath + "\t" + record.id, true);
    }
    // The verdict line comes only now that the pass is on disk, so a station killed right
    // after it loses nothing.
    PrintVerdict(record.verdict);
    // A pass in the fallback file is not in the database yet, so there is nothing to forward;
    // OnPassesImported nudges once it is.
    if (fallbackPath.empty() && m_forwarder) {
        m_forwarder->Nudge();
    }
}

void RecordKeeper::OnWritingFailed(const std::string& path, const std::string& reason) {
    PrintLine("results\tfailing\t" + path + "\t" + reason, true);
    // Both texts go into one arg call, which fills the places in a single pass; chained calls
    // would also replace a "%2" that happened to be part of the path.
    Tell(QStringLiteral("测试记录无法写入 %1：\n%2\n\n测试照常进行，记录暂存在备用文件中，"
                        "恢复后自动补写。")
             .arg(Text(path), Text(reason)));
}

void RecordKeeper::OnWritingResumed(const std::string& path) {
    // Marked as trouble although the news is good, so that standard error, which got the failing
    // line, shows its end as well.
    PrintLine("results\tresumed\t" + path, true);
    Tell(QStringLiteral("测试记录已恢复写入 %1，暂存的记录已补写。").arg(Text(path)));
}

void RecordKeeper::OnDatabaseSetAside(const std::string& path, const std::string& newName,
                                      const std::string& reason) {
    PrintLine("results\tset-aside\t" + path + "\t" + newName + "\t" + reason, true);
    // The box names the reason second and the new name third, while the printed line has them the
    // other way round.
    Tell(QStringLiteral("测试记录数据库 %1 已损坏：\n%2\n\n原文件已改名为 %3 保留，"
                        "并新建了数据库。")
             .arg(Text(path), Text(reason), Text(newName)));
}

// No verdict line for these passes until something takes them: it would claim a record that
// does not exist.
void RecordKeeper::OnPassesUnrecorded(std::size_t count, const std::string& reason) {
    PrintLine("results\tunrecorded\t" + std::to_string(count) + "\t" + reason, true);
    Tell(QStringLiteral("测试记录无法保存，数据库和备用文件都无法写入：\n%1\n\n测试照常进行，"
                        "但记录只在内存中，关闭程序、崩溃或断电都会丢失。请尽快排除故障"
                        "（例如清理磁盘空间），恢复后自动补写。")
             .arg(Text(reason)));
}

void RecordKeeper::OnPassesRemoved(std::int64_t count, std::int64_t beforeMs) {
    // Removal is ordinary upkeep, so it goes to standard output alone and opens no box.
    PrintLine("results\tremoved\t" + std::to_string(count) + "\tstarted before " +
              results::IsoUtc(beforeMs));
}

void RecordKeeper::OnUpkeepFailed(const std::string& reason) {
    PrintLine("results\tupkeep-failed\t" + reason, true);
}

void RecordKeeper::OnPassesLost(std::size_t count, const std::string& reason) {
    PrintLine("results\tlost\t" + std::to_string(count) + "\t" + reason, true);
}

void RecordKeeper::OnPassesImported(const std::string& fallbackPath, std::size_t count) {
    PrintLine("results\timported\t" + fallbackPath + "\t" + std::to_string(count));
    // An import of 0 passes is printed but gives the forwarder nothing new to send.
    if (count > 0 && m_forwarder) {
        m_forwarder->Nudge();
    }
}

void RecordKeeper::OnFallbackTrouble(const std::string& fallbackPath, const std::string& reason) {
    PrintLine("results\tfallback-trouble\t" + fallbackPath + "\t" + reason, true);
    Tell(QStringLiteral("备用记录文件 %1 无法使用：\n%2\n\n测试照常进行，记录不会丢失；"
                        "如果问题持续，请通知管理员。")
             .arg(Text(fallbackPath), Text(reason)));
}

void RecordKeeper::OnFallbackLinesKept(const std::string& fallbackPath, const std::string& keptAs,
                                       std::size_t lines, const std::string& why) {
    PrintLine("results\tunreadable\t" + fallbackPath + "\t" + keptAs + "\t" +
                  std::to_string(lines) + "\t" + why,
              true);
    // The count is made a string first because the arg call with several values takes only
    // strings.
    Tell(QStringLiteral("备用记录文件 %1 中有 %2 行无法读取或无法写入数据库：\n%3\n\n"
                        "其余记录已补写；整个文件已改名为 %4 保留，请通知管理员处理。")
             .arg(Text(fallbackPath), QString::number(lines), Text(why), Text(keptAs)));
}

// No message box: the operator can do nothing about the line's server, and the passes wait
// safely in the station's file.
void RecordKeeper::OnForwardingStopped(const std::string& server, const std::string& reason) {
    PrintLine("results\tforward-stopped\t" + server + "\t" + reason, true);
}

void RecordKeeper::OnForwardingResumed(const std::string& server) {
    PrintLine("results\tforward-resumed\t" + server, true);
}

void RecordKeeper::OnForwardingInTheClear(const std::string& server) {
    PrintLine("results\tunencrypted\t" + server +
                  "\tthe connection to the server is not encrypted: set sslmode=verify-full in "
                  "the connection string",
              true);
}

// The pass waits in the station's file; `brenkor_results forward-status` names it and
// forward-retry sends it again once the line's IT has mended the cause.
void RecordKeeper::OnPassRefused(const std::string& server, const std::string& passId,
                                 const std::string& reason) {
    PrintLine("results\tforward-refused\t" + server + "\t" + passId + "\t" + reason, true);
}

// Opens a box on the window's thread without making the caller wait for the operator.
void RecordKeeper::Tell(const QString& text) {
    if (m_closing) {
        return;  // the window is going; the lines above say it all
    }
    // Posted, so the writer goes on while the box is open.
    QPointer<QWidget> window = m_window;
    // The lambda holds its own window pointer and not the keeper, which may be gone when the call
    // runs. If the window has gone too, the pointer is null and no box opens.
    platform::PostToUiThread([window, text] {
        if (!window.isNull()) {
            platform::MessageBoxOk(text, window.data());
        }
    });
}
