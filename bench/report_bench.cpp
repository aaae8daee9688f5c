// What a yield report of a month costs. A generated month of passes (bench/generated_passes.h)
// goes into the station's SQLite file and, through COPY, into a PostgreSQL server of the
// bench's own; for each, `brenkor_results report` is timed as a whole process (target < 10 s),
// its page is weighed (< 5 MB) and drawn by headless Chromium (< 2 s, by the page's own clock
// once its last chart has drawn). Each figure is printed against its target; the exit status
// says only whether it could be measured.
//
//   bench_report [--passes N] [--dir DIR] [--keep] [--no-server]
//
// N passes (default 1000000) go into DIR (default: a new folder in the temporary folder);
// what the bench made there is removed at the end unless --keep.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "bench/generated_passes.h"
#include "bench/median.h"
#include "platform/command_options.h"
#include "results/common/pass_record.h"
#include "results/local/result_store.h"
#include "results/server/server_store.h"
#include "tests/common/child_process.h"
#include "tests/common/headless_chromium.h"
#include "tests/common/postgres_server.h"

namespace {

using bench::Median;
using bench::MonthOfPasses;
using proc::Clock;
using results::PassRecord;
using namespace std::chrono_literals;

constexpr std::int64_t kDefaultPasses = 1000000;
// One batch is held in memory at a time and goes to InsertBatch whole, so this bounds both the
// generator's memory and the size of one insert.
constexpr std::size_t kBatchPasses = 10000;
constexpr std::uint64_t kSeed = 20261101;
constexpr int kReportRuns = 3;
constexpr int kBrowserRuns = 3;
// Thirty times the report's 10 s target, so a report of 20 s is still timed to its end and printed
// as MISSED instead of ending the bench without a figure.
constexpr auto kReportDeadline = 300s;
constexpr auto kCopyDeadline = std::chrono::hours(2);
constexpr auto kGenerationDeadline = std::chrono::hours(12);

constexpr double kTargetReportMs = 10000;
// 5242880 bytes, the figure the output shows, since the target is printed in bytes.
constexpr double kTargetPageBytes = 5 * 1024 * 1024;
constexpr double kTargetDrawMs = 2000;

constexpr const char* kMonthDb = "month.db";
constexpr const char* kCsvFolder = "server-csv";
// The line's zone, in which the generated month has its shifts.
const std::vector<std::string> kLineTime = {"TZ=CST-8"};

// The server's tables (in the schema brenkor) in the order their references need, with the
// columns the files hold.
constexpr const char* kTables[][2] = {
    {"plan", "id, path, sha256, title, disp_type"},
    {"step", "id, section, description, command_type, sent, expected"},
    {"pass",
     "seq, id, station, socket, started_at, ended_at, duration_ms, plan, loop_index, "
     "loop_total, card, verdict, reason, failed_step, failed_position"},
    {"command", "pass, position, step, reply, outcome, attempts, elapsed_ms"},
    {"card_attribute", "pass, name, value"},
};

// The word goes into the printed line and nowhere else: a MISSED target leaves the exit status at
// 0.
const char* Against(bool met) {
    return met ? "OK" : "MISSED";
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The cast drops the fraction, so runs of 1234.9 and 1300.2 ms read "1234, 1300". The medians
// beside them are rounded by printf instead, and can print one higher than the run they came from.
std::string RunsText(const std::vector<double>& runsMs) {
    std::string text;
    for (double ms : runsMs) {
        text += (text.empty() ? "" : ", ") + std::to_string(static_cast<long long>(ms));
    }
    return text;
}

// ---- the month, for both stores -------------------------------------------------------------

// A text field of PostgreSQL's CSV: always quoted, so that an empty text is not NULL.
std::string Text(std::string_view text) {
    // Inside the quotes a comma or a line break is plain data, so the quote itself is the one
    // character to escape, by doubling: a"b becomes "a""b". An empty text becomes "", which COPY
    // reads as an empty string, where a field with nothing between its commas is NULL.
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// PostgreSQL's hex input for bytea, in CSV quotes: a reply of the bytes 0D 0A becomes "\x0d0a".
// Hex digits need no escaping, and CSV mode takes the backslash as it stands. An empty reply
// becomes "\x", a value of no bytes and not NULL.
std::string Bytea(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex = "\"\\x";
    for (char c : bytes) {
        hex += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return hex + "\"";
}

// The passes as rows of the server's tables, numbered as the server would number them.
class ServerCsv {
public:
    // Opens one file per table, named as LoadServer looks for it; the folder must already exist.
    // The other methods find their stream by table name with operator[], which would add an
    // unopened stream for a name not in kTables. Writing to such a stream fails, and Close then
    // returns false.
    explicit ServerCsv(const std::filesystem::path& folder) {
        for (const auto& table : kTables) {
            m_files.emplace(table[0], std::ofstream(folder / (std::string(table[0]) + ".csv"),
                                                    std::ios::binary | std::ios::trunc));
        }
    }

    // Writes one row of pass, one of command for each command, and one of card_attribute for each
    // attribute but the IMEI. Rows of plan and step appear only when their content is new. The
    // fields follow the column lists in kTables, so a column added or moved there must be added or
    // moved here too.
    void Add(const PassRecord& record) {
        std::int64_t seq = ++m_seq;
        std::int64_t plan = PlanId(record.plan);
        std::optional<std::int64_t> failedStep;
        std::optional<int> failedPosition;
        // A reference into a std::map stays valid through lookups and insertions, so StepId can
        // write to the step file while this one is held.
        std::ofstream& commands = m_files["command"];
        for (const results::CommandResult& command : record.commands) {
            std::int64_t step = StepId(command);
            // The first failing command in the record's order wins: if those at positions 7 and 12
            // fail, the pass row names position 7 and its step. With no failure both fields stay
            // empty, and so NULL.
            if (!failedStep && command.outcome == results::Outcome::kFail) {
                failedStep = step;
                failedPosition = command.position;
            }
            commands << seq << ',' << command.position << ',' << step << ',' << Bytea(command.reply)
                     << ',' << static_cast<int>(command.outcome) << ',' << command.attempts << ','
                     << command.elapsedMs << '\n';
        }
        // The IMEI has its own column, card, in the pass row, and the loop over the attributes
        // below leaves it out so that it is not stored twice. A card without one gets an unquoted
        // empty field, which is NULL.
        auto imei = record.card.find(results::kImeiAttribute);
        m_files["pass"] << seq << ',' << Text(record.id) << ',' << Text(record.station) << ','
                        << record.socket << ',' << record.startedAtMs << ',' << record.endedAtMs
                        << ',' << record.durationMs << ',' << plan << ','
                        << (record.loop ? std::to_string(record.loop->index) : "") << ','
                        << (record.loop ? std::to_string(record.loop->total) : "") << ','
                        << (imei != record.card.end() ? Text(imei->second) : "") << ','
                        << results::VerdictName(record.verdict) << ','
                        << (record.reason ? Text(*record.reason) : "") << ','
                        << (failedStep ? std::to_string(*failedStep) : "") << ','
                        << (failedPosition ? std::to_string(*failedPosition) : "") << '\n';
        for (const auto& [name, value] : record.card) {
            if (name != results::kImeiAttribute) {
                m_files["card_attribute"] << seq << ',' << Text(name) << ',' << Text(value) << '\n';
            }
        }
    }

    // Add does not check its writes; a failed one leaves its mark on the stream and is found here.
    // The check follows close(), because the last buffered bytes are written only then and a full
    // disk may show no earlier. Each file is closed even after another has failed.
    bool Close() {
        bool written = true;
        for (auto& [table, file] : m_files) {
            file.close();
            written = written && !file.fail();
        }
        return written;
    }

private:
    using StepKey = std::tuple<std::string, std::string, int, std::string, std::string>;

    // Gives equal plans one number and writes their row at first sight. The candidate number is
    // worked out before the insertion, so the first plan gets 0 + 1 = 1 and the next new one 2;
    // for a known plan try_emplace ignores the candidate and returns the stored entry.
    std::int64_t PlanId(const results::PlanIdentity& plan) {
        auto [entry, added] =
            m_plans.try_emplace(std::tuple(plan.path, plan.sha256, plan.title, plan.dispType),
                                static_cast<std::int64_t>(m_plans.size() + 1));
        if (added) {
            m_files["plan"] << entry->second << ',' << Text(plan.path) << ',' << Text(plan.sha256)
                            << ',' << Text(plan.title) << ',' << plan.dispType << '\n';
        }
        return entry->second;
    }

    // The same scheme as PlanId, over what a command asks and expects. Its reply, outcome and
    // timing are not in the key, so a step repeated in a million passes is one row here, and the
    // map grows with the distinct steps and not with the passes.
    std::int64_t StepId(const results::CommandResult& command) {
        auto [entry, added] =
            m_steps.try_emplace(StepKey(command.section, command.description, command.commandType,
                                        command.sent, command.expected),
                                static_cast<std::int64_t>(m_steps.size() + 1));
        if (added) {
            m_files["step"] << entry->second << ',' << Text(command.section) << ','
                            << Text(command.description) << ',' << command.commandType << ','
                            << Text(command.sent) << ',' << Text(command.expected) << '\n';
        }
        return entry->second;
    }

    std::map<std::string, std::ofstream> m_files;
    std::map<std::tuple<std::string, std::string, std::string, int>, std::int64_t> m_plans;
    std::map<StepKey, std::int64_t> m_steps;
    // The number of the last pass added; the first pass gets 1.
    std::int64_t m_seq = 0;
};

// Fills the database with the month, and the server's files when csvFolder is given.
bool Generate(const std::string& path, std::int64_t passes,
              const std::optional<std::filesystem::path>& csvFolder) {
    Clock::time_point start = Clock::now();
    MonthOfPasses month(passes, kSeed);
    std::optional<ServerCsv> csv;
    if (csvFolder) {
        csv.emplace(*csvFolder);
    }
    results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return false;
    }
    std::int64_t made = 0;
    // Progress comes about every tenth: for 1000000 passes at 100000, 200000 and so on, that is
    // every ten full batches. With 25000 passes the step is 2500, less than a batch, so each full
    // batch prints a line. The end prints none here, as the closing line follows.
    std::int64_t nextReport = passes / 10;
    for (auto batch = month.NextBatch(kBatchPasses); !batch.empty();
         batch = month.NextBatch(kBatchPasses)) {
        // The same batch goes to the database and then to the files, so both stores are measured
        // on the same passes.
        if (std::optional<results::StoreError> error = store->InsertBatch(batch)) {
            std::fprintf(stderr, "InsertBatch: %s\n", error->message.c_str());
            return false;
        }
        if (csv) {
            for (const PassRecord& record : batch) {
                csv->Add(record);
            }
        }
        made += static_cast<std::int64_t>(batch.size());
        if (made >= nextReport && made < passes) {
            std::printf("  %lld of %lld passes, %.0f s\n", static_cast<long long>(made),
                        static_cast<long long>(passes), MsSince(start) / 1000);
            std::fflush(stdout);
            nextReport += passes / 10;
        }
    }
    if (csv && !csv->Close()) {
        std::fprintf(stderr, "cannot write the server's files\n");
        return false;
    }
    std::printf("generated %lld cards' passes in %.1f s\n", static_cast<long long>(month.Cards()),
                MsSince(start) / 1000);
    return true;
}

// In a child process, so that this one stays small: every timed run of brenkor_results and
// Chromium starts with a fork of it.
bool GenerateApart(const std::string& path, std::int64_t passes,
                   const std::optional<std::filesystem::path>& csvFolder) {
    // The child inherits a copy of stdout's buffer. Text still waiting in it would be printed
    // twice, once by each process.
    std::fflush(stdout);
    proc::Child child;
    bool forked = child.Fork([&] {
        // The store and the files are locals of Generate, so they are closed by the time it
        // returns. That matters because _Exit below runs no destructors and flushes no stdio
        // buffers, which is also why both streams are flushed by hand.
        bool made = Generate(path, passes, csvFolder);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(made ? 0 : 1);
    });
    std::optional<int> status = forked ? child.WaitExit(kGenerationDeadline, 50ms) : std::nullopt;
    // An empty optional compares unequal to 0, so this one test covers a fork that failed, a wait
    // that brought no status and a child that reported failure.
    if (status != 0) {
        std::fprintf(stderr, "the month could not be made\n");
        return false;
    }
    return true;
}

// ---- the server -----------------------------------------------------------------------------

bool Psql(const proc::PostgresServer& server, const std::string& command,
          const std::filesystem::path& folder) {
    // -X keeps the user's psqlrc from changing the run, and ON_ERROR_STOP makes psql end with a
    // failure status at an SQL error, which is all that the caller gets to see.
    proc::ToolRun run = proc::RunTool(
        {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", server.ConnInfo(), "-c", command},
        server.SuperEnv(), (folder / "psql.out").string(), kCopyDeadline, 50ms);
    if (!run.exitedZero) {
        std::fprintf(stderr, "psql %s failed:\n%s\n", command.substr(0, 60).c_str(),
                     run.out.c_str());
    }
    return run.exitedZero;
}

bool LoadServer(const proc::PostgresServer& server, const std::filesystem::path& csvFolder) {
    Clock::time_point start = Clock::now();
    // The tables must exist before the first COPY, and they are made by the results library
    // itself, so the bench loads into the same schema that it uses.
    if (std::optional<results::StoreError> error =
            results::ServerStore::InitSchema(server.ConnInfo())) {
        std::fprintf(stderr, "InitSchema: %s\n", error->message.c_str());
        return false;
    }
    // The order of kTables matters here: pass rows refer to plan and step, and command and
    // card_attribute rows to pass, so a referenced row has to be loaded first.
    for (const auto& [table, columns] : kTables) {
        std::string file = (csvFolder / (std::string(table) + ".csv")).string();
        // With \copy it is psql that reads the file and sends it on, so the server process needs
        // no access to the bench's folder.
        if (!Psql(server,
                  "\\copy brenkor." + std::string(table) + " (" + columns + ") FROM '" + file +
                      "' WITH (FORMAT csv)",
                  csvFolder)) {
            return false;
        }
    }
    // Later inserts must not take the numbers COPY gave; the planner needs the tables' sizes.
    if (!Psql(server,
              "SELECT setval('brenkor.plan_id_seq', max(id)) FROM brenkor.plan; "
              "SELECT setval('brenkor.step_id_seq', max(id)) FROM brenkor.step; "
              "SELECT setval('brenkor.pass_seq_seq', max(seq)) FROM brenkor.pass; ANALYZE",
              csvFolder)) {
        return false;
    }
    std::printf("loaded into the server with COPY in %.1f s\n", MsSince(start) / 1000);
    return true;
}

// ---- the report -----------------------------------------------------------------------------

struct Measured {
    double reportMs = 0;
    std::uintmax_t pageBytes = 0;
    // Stays 0 when Chromium is not installed; the report still counts as measured then.
    double drawMs = 0;
};

// Finds a number of digits and dots in double quotes: in a tag with data-drawn-ms="812.5" it gives
// 812.5. A missing attribute, an empty value or one with a sign gives nullopt. The name is put
// into the pattern as it is, so it must hold no regex characters with a meaning of their own.
std::optional<double> Attribute(const std::string& tag, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(tag, match, std::regex(name + "=\"([0-9.]+)\""))) {
        return std::nullopt;
    }
    return std::stod(match[1].str());
}

// The report of every pass through `where` (--db PATH or --server CONNINFO), timed, weighed and
// drawn.
std::optional<Measured> MeasureReport(const char* store, const std::vector<std::string>& where,
                                      const std::filesystem::path& page) {
    Measured measured;
    std::vector<double> runsMs;
    // The store comes before the subcommand: brenkor_results --db PATH report --html PAGE.
    std::vector<std::string> argv = {BRENKOR_RESULTS_BIN};
    argv.insert(argv.end(), where.begin(), where.end());
    argv.insert(argv.end(), {"report", "--html", page.string()});
    // The runs share one page path, so what is weighed and drawn below is the page the last run
    // left.
    for (int run = 0; run < kReportRuns; ++run) {
        Clock::time_point start = Clock::now();
        // The end of the process is looked for every 10 ms, so a time may come out that much too
        // long, a thousandth of the target. In a POSIX TZ the sign counts westward, so CST-8 is
        // eight hours ahead of UTC.
        proc::ToolRun made =
            proc::RunTool(argv, kLineTime, page.string() + ".out", kReportDeadline, 10ms);
        runsMs.push_back(MsSince(start));
        if (!made.exitedZero) {
            std::fprintf(stderr, "brenkor_results report on %s failed:\n%s\n", store,
                         made.out.c_str());
            return std::nullopt;
        }
    }
    measured.reportMs = Median(runsMs);
    std::error_code error;
    // This overload does not throw; on an error it returns the largest uintmax_t, so a page whose
    // size cannot be read prints as MISSED.
    measured.pageBytes = std::filesystem::file_size(page, error);
    std::printf(
        "%s: brenkor_results report, the whole process: median of %d %.0f ms (runs %s) "
        "(target < %.0f ms) %s\n",
        store, kReportRuns, measured.reportMs, RunsText(runsMs).c_str(), kTargetReportMs,
        Against(measured.reportMs < kTargetReportMs));
    std::printf("%s: page %ju bytes (target < %.0f) %s\n", store, measured.pageBytes,
                kTargetPageBytes,
                Against(static_cast<double>(measured.pageBytes) < kTargetPageBytes));
    std::fflush(stdout);

    // A machine without Chromium still gives the report's time and the page's size, and the run
    // counts as a success.
    if (!proc::HeadlessChromium::Installed()) {
        std::printf("%s: no %s, the page was not drawn\n", store, proc::kChromium);
        return measured;
    }
    proc::HeadlessChromium chromium;
    std::vector<double> drawMs;
    std::vector<double> wallMs;
    for (int run = 0; run < kBrowserRuns; ++run) {
        // In real time: the page draws before its load event, when the DOM is dumped.
        proc::PageLoad load = chromium.DumpDom(page.string(), "", 0);
        std::string root = proc::RootTag(load.dom);
        std::optional<double> drawn = Attribute(root, "data-drawn-ms");
        // A drawing time alone is not enough: a page that carries data-errors in its root tag has
        // reported trouble, and its time would not stand for a full drawing.
        if (!load.exitedZero || !drawn || root.find("data-errors") != std::string::npos) {
            std::fprintf(stderr, "%s: Chromium did not draw the page: %s\n", store, root.c_str());
            return std::nullopt;
        }
        drawMs.push_back(*drawn);
        // Printed for comparison without a target: it includes starting and ending the browser,
        // which the page's own clock does not see.
        wallMs.push_back(load.wallMs);
    }
    measured.drawMs = Median(drawMs);
    std::printf(
        "%s: Chromium, from navigation to the last chart drawn: median of %d %.0f ms (runs %s) "
        "(target < %.0f ms) %s; the whole headless browser process %.0f ms\n",
        store, kBrowserRuns, measured.drawMs, RunsText(drawMs).c_str(), kTargetDrawMs,
        Against(measured.drawMs < kTargetDrawMs), Median(wallMs));
    std::fflush(stdout);
    return measured;
}

// ---- the run --------------------------------------------------------------------------------

struct Options {
    std::int64_t passes = kDefaultPasses;
    std::string dir;
    bool keep = false;
    bool server = true;
    bool help = false;
};

constexpr const char* kUsage = "usage: %s [--passes N] [--dir DIR] [--keep] [--no-server]\n";

// nullopt with *error set to "<option>: <why>" for a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    // The option handlers below keep pointers and a reference to this object, so it must be
    // declared before them and outlive the reading.
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::FlagOption("--keep", &options.keep),
         platform::FlagOption("--no-server",
                              [&options](const std::string&) -> std::optional<std::string> {
                                  // The flag turns a setting off, where the plain form of
                                  // FlagOption is given a bool for the flag's presence, so it
                                  // needs a handler of its own. The nullopt it returns means no
                                  // error.
                                  options.server = false;
                                  return std::nullopt;
                              }),
         platform::TextOption("--dir", &options.dir),
         platform::NumberOption("--passes", 1, INT64_MAX, &options.passes),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

// A new folder in the temporary folder; empty when none could be made.
std::filesystem::path NewTempFolder() {
    std::random_device entropy;
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // A name already taken makes create_directory return false without an error, and another
    // number is tried, ten at most. A real error, from here or from finding the temporary folder,
    // ends the loop at once.
    for (int attempt = 0; attempt < 10 && !error; ++attempt) {
        std::filesystem::path folder = base / ("report_bench." + std::to_string(entropy()));
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
    }
    return {};
}

// The files the bench makes in its folder, so that a folder it was given keeps the rest.
void RemoveOurFiles(const std::filesystem::path& folder) {
    // Errors are ignored because a missing file is the usual case: Run also calls this before
    // anything has been made.
    std::error_code ignored;
    // SQLite keeps its write-ahead log and shared-memory index beside the database under these
    // suffixes. They must go with it, or a new month.db would find the log of a deleted one.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(folder / (std::string(kMonthDb) + suffix), ignored);
    }
    // These names must match the pages named in Measure; the .out files hold the output of the
    // report runs.
    for (const char* page : {"report-file.html", "report-server.html"}) {
        std::filesystem::remove(folder / page, ignored);
        std::filesystem::remove(folder / (std::string(page) + ".out"), ignored);
    }
    std::filesystem::remove_all(folder / kCsvFolder, ignored);
}

bool Measure(const std::filesystem::path& folder, const Options& options) {
    std::string db = (folder / kMonthDb).string();
    std::optional<std::filesystem::path> csvFolder;
    if (options.server) {
        csvFolder = folder / kCsvFolder;
        // ServerCsv opens its files in this folder but does not make it, so it has to exist before
        // the child starts.
        std::filesystem::create_directories(*csvFolder);
    }
    std::printf("a month of %lld passes into %s%s\n", static_cast<long long>(options.passes),
                db.c_str(), options.server ? " and the server's files" : "");
    if (!GenerateApart(db, options.passes, csvFolder)) {
        return false;
    }
    // Measured before the server is started, so that PostgreSQL takes no memory or processor time
    // from the SQLite figure.
    if (!MeasureReport("SQLite file", {"--db", db}, folder / "report-file.html")) {
        return false;
    }
    if (!options.server) {
        return true;
    }
    proc::PostgresServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start: %s\n", server.Error().c_str());
        return false;
    }
    if (!LoadServer(server, *csvFolder)) {
        return false;
    }
    // The tables hold the rows now, so the CSV copy is dropped before the report is timed. This
    // happens with --keep as well: a kept folder has the database and the pages but not these
    // files.
    std::error_code ignored;
    std::filesystem::remove_all(*csvFolder, ignored);
    return MeasureReport("PostgreSQL server", {"--server", server.ConnInfo()},
                         folder / "report-server.html")
        .has_value();
}

int Run(const Options& options) {
    std::error_code error;
    bool ownFolder = options.dir.empty();
    std::filesystem::path folder = ownFolder ? NewTempFolder() : std::filesystem::path(options.dir);
    if (!ownFolder) {
        std::filesystem::create_directories(folder, error);
    }
    // Paths below this folder are handed to other programs and written into psql's \copy, so they
    // are made independent of the working directory.
    if (!error && !folder.empty()) {
        folder = std::filesystem::absolute(folder, error);
    }
    if (error || folder.empty() || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "cannot make a folder for the bench: %s\n",
                     ownFolder ? "in the temporary folder" : options.dir.c_str());
        return 1;
    }
    // A database left by a kept run would turn the generation into a check for duplicates.
    RemoveOurFiles(folder);
    // The result is held until the cleanup is done, so a failed measurement clears its files as a
    // good one does.
    bool measured = Measure(folder, options);
    if (options.keep) {
        std::printf("\nkept: %s\n", folder.c_str());
    } else if (ownFolder) {
        // The whole folder may go, since NewTempFolder has just made it; a folder given with --dir
        // loses only the bench's own files.
        std::filesystem::remove_all(folder, error);
    } else {
        RemoveOurFiles(folder);
    }
    return measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_report", error, 1);
    }
    // Looked at after the parsing has succeeded, so a bad option beside --help is refused with
    // status 1 and the usage is not shown here.
    if (options->help) {
        std::printf(kUsage, argv[0]);
        return 0;
    }
    return Run(*options);
}
