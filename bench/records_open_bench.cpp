// A station's start on its records file, from a cold page cache of that file, on an empty file
// and on a generated year of one busy PC. The target is on the real station: the built
// brenkor_test, spawned on a virtual display with a simulated card, to its first verdict line,
// printed once the pass is committed; the year must be within 10 % of the empty file. Beside it,
// the records' part of that start (from making the writer to its first commit), the pages each
// open reads and the year's size. The exit status says only whether it could be measured.
// --runs counts the runs of each side, of each figure.
//
//   bench_records_open [--passes N] [--dir DIR] [--runs N] [--command-minutes M]
//
// The year (N passes, default 12000000) is generated once into DIR (default
// /var/tmp/brenkor-bench) and kept there: a later run reuses it when its generation finished.
// Its command rows are written while the generation has run less than M minutes (default 25);
// the passes after that have none.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/commit_watch.h"
#include "bench/generated_passes.h"
#include "bench/median.h"
#include "bench/station_on_display.h"
#include "platform/command_options.h"
#include "results/common/pass_record.h"
#include "results/local/result_store.h"
#include "results/local/result_writer.h"
#include "results/local/sqlite_db.h"
#include "tests/common/child_process.h"

namespace {

using bench::Median;
using results::CommandResult;
using results::PassRecord;
using results::Result;
using results::StoreError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kDefaultPasses = 12000000;
constexpr int kDefaultRuns = 5;
constexpr int kDefaultCommandMinutes = 25;
constexpr const char* kDefaultDir = "/var/tmp/brenkor-bench";
constexpr auto kCommitDeadline = 120s;
constexpr double kTargetRatio = 1.10;
constexpr double kTargetFiguresMs = 2000;

constexpr const char* kEmptyDb = "empty.db";
constexpr const char* kDoneSuffix = ".done";

// ---- the generated year ---------------------------------------------------------------------

// One busy PC: two stations of four sockets, a pass every 2.6 s around the clock, so that 12
// million passes fill a year. Most cards are tested once; every 25th pass retests the card of
// the pass before, which failed; one more pass in a hundred fails without a retest.
constexpr std::int64_t kYearStartMs = 1735660800000;  // 2025-01-01 00:00 at UTC+8
constexpr std::int64_t kPassGapMs = 2628;
constexpr const char* kStations[] = {"L3-ST07", "L3-ST08"};
constexpr int kSocketsPerStation = 4;
constexpr std::int64_t kRetestEvery = 25;
constexpr std::uint64_t kOtherFailuresPerHundred = 1;
constexpr std::int64_t kUnforwarded = 30;  // the last passes, not yet confirmed by the server
constexpr std::int64_t kForwardDelayMs = 1500;
constexpr std::int64_t kChunkPasses = 20000;  // one transaction
constexpr const char* kFirmwareBefore = "11.126.16.04.00";
constexpr const char* kFirmwareAfter = "11.126.16.05.00";
constexpr std::uint64_t kSeed = 20260101;

// How a pass fails: the command that got a wrong answer, and the answer.
struct Failure {
    const char* sent;
    const char* reply;
};
constexpr Failure kFailures[] = {
    {"AT+CPIN?", "\r\n+CME ERROR: 10\r\n"},
    {"AT+CREG?", "\r\n+CREG: 0,2\r\n\r\nOK\r\n"},
    {"AT+CGREG?", "\r\n+CGREG: 0,0\r\n\r\nOK\r\n"},
    {"AT+CFUN?", "\r\n+CFUN: 0\r\n\r\nOK\r\n"},
};

// A number that looks random, the same for the same pass and use (splitmix64).
std::uint64_t Mix(std::int64_t seq, std::uint64_t use) {
    std::uint64_t z =
        static_cast<std::uint64_t>(seq) * 0x9e3779b97f4a7c15ULL + use * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A version 4 UUID, lower-case with dashes, as the station's NewPassId writes them.
std::string PassIdOf(std::int64_t seq) {
    std::uint64_t high = (Mix(seq, 1) & ~0xf000ULL) | 0x4000ULL;
    std::uint64_t low = (Mix(seq, 2) & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xffff),
                  static_cast<unsigned>(high & 0xffff), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// 15 digits: a type allocation code, the card's serial and the Luhn check digit.
std::string ImeiOf(std::int64_t card) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "864125%08lld", static_cast<long long>(card % 100000000));
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        int digit = digits[13 - i] - '0';
        if (i % 2 == 0) {
            digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        }
        sum += digit;
    }
    std::string imei(digits, 14);
    imei += static_cast<char>('0' + (10 - sum % 10) % 10);
    return imei;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The plan of the year, as a real pass stored it: its commands' texts and replies, and the
// ids its plan and steps got in the file.
struct PlanTemplate {
    PassRecord pass;  // a passed pass of the plan
    std::string imei;
    std::string firmware;
    std::int64_t planId = 0;
    std::vector<std::int64_t> stepIds;                     // by position - 1
    std::array<std::size_t, std::size(kFailures)> failAt;  // index into pass.commands
};

// What the year holds for one pass; ResultStore::Get must read the same back.
class YearShape {
public:
    YearShape(PlanTemplate plan, std::int64_t passes) : m_plan(std::move(plan)), m_passes(passes) {}

    const PlanTemplate& Plan() const { return m_plan; }

    static std::int64_t CardOf(std::int64_t seq) { return seq - seq / kRetestEvery; }

    // Index into kFailures of the pass's failure; nullopt for a passed pass.
    static std::optional<std::size_t> FailureOf(std::int64_t seq) {
        if ((seq + 1) % kRetestEvery != 0 && Mix(seq, 3) % 100 >= kOtherFailuresPerHundred) {
            return std::nullopt;
        }
        return Mix(seq, 4) % std::size(kFailures);
    }

    std::string Firmware(std::int64_t seq) const {
        return 2 * seq < m_passes ? kFirmwareBefore : kFirmwareAfter;
    }

    PassRecord Make(std::int64_t seq) const {
        PassRecord record;
        record.id = PassIdOf(seq);
        std::int64_t sockets = std::size(kStations) * kSocketsPerStation;
        record.station = kStations[(seq % sockets) / kSocketsPerStation];
        record.socket = static_cast<int>(seq % kSocketsPerStation) + 1;
        record.startedAtMs =
            kYearStartMs + (seq - 1) * kPassGapMs + static_cast<std::int64_t>(Mix(seq, 5) % 1000);
        record.plan = m_plan.pass.plan;
        std::string imei = ImeiOf(CardOf(seq));
        std::string firmware = Firmware(seq);
        record.card[results::kImeiAttribute] = imei;
        record.card["FIRMWARE"] = firmware;
        record.card[results::kImeiSourceAttribute] = results::kImeiFromPlan;
        std::optional<std::size_t> failure = FailureOf(seq);
        std::size_t last = failure ? m_plan.failAt[*failure] : m_plan.pass.commands.size() - 1;
        record.verdict = failure ? results::Verdict::kFail : results::Verdict::kPass;
        if (failure) {
            record.reason = kFailures[*failure].sent;
        }
        record.durationMs = 8000 + static_cast<std::int64_t>(Mix(seq, 6) % 4000);
        record.endedAtMs = record.startedAtMs + record.durationMs;
        for (std::size_t i = 0; i <= last; ++i) {
            CommandResult command = m_plan.pass.commands[i];
            ReplaceAll(command.reply, m_plan.imei, imei);
            ReplaceAll(command.reply, m_plan.firmware, firmware);
            command.outcome = results::Outcome::kPass;
            if (failure && i == last) {
                command.reply = kFailures[*failure].reply;
                command.outcome = results::Outcome::kFail;
            }
            command.attempts = 1;
            command.elapsedMs =
                10 + static_cast<std::int64_t>(Mix(seq * 32 + command.position, 7) % 150);
            record.commands.push_back(std::move(command));
        }
        return record;
    }

    std::optional<std::int64_t> ForwardedAt(const PassRecord& record, std::int64_t seq) const {
        if (seq > m_passes - kUnforwarded) {
            return std::nullopt;
        }
        return record.endedAtMs + kForwardDelayMs;
    }

    std::int64_t StepAt(int position) const {
        return m_plan.stepIds[static_cast<std::size_t>(position - 1)];
    }

private:
    PlanTemplate m_plan;
    std::int64_t m_passes;
};

void PrintError(const StoreError& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
}

// The plan of the year in memory: a passed pass of the plan made as the other benches make
// them; the ids are still to be found.
std::optional<PlanTemplate> PlanOfTheYear() {
    PlanTemplate plan;
    bench::FreshPasses fresh(kSeed);
    plan.pass = fresh.Next();
    plan.pass.card[results::kImeiSourceAttribute] = results::kImeiFromPlan;
    plan.imei = plan.pass.card[results::kImeiAttribute];
    plan.firmware = plan.pass.card["FIRMWARE"];
    if (plan.pass.commands.size() != bench::kPassCommands || plan.imei.empty() ||
        plan.firmware.empty()) {
        std::fprintf(stderr, "the plan's pass lacks commands, an IMEI or a firmware\n");
        return std::nullopt;
    }
    for (std::size_t f = 0; f < std::size(kFailures); ++f) {
        plan.failAt[f] = plan.pass.commands.size();
        for (std::size_t i = 0; i < plan.pass.commands.size(); ++i) {
            if (plan.pass.commands[i].sent == kFailures[f].sent) {
                plan.failAt[f] = i;
            }
        }
        if (plan.failAt[f] == plan.pass.commands.size()) {
            std::fprintf(stderr, "the plan has no command %s\n", kFailures[f].sent);
            return std::nullopt;
        }
    }
    return plan;
}

// The ids the store gave the plan and its steps in the file.
std::optional<StoreError> FindPlanIds(results::Database& db, PlanTemplate& plan) {
    Result<results::Statement> planRow = db.Prepare(
        "SELECT id FROM plan WHERE path = ?1 AND sha256 = ?2 AND title = ?3 AND disp_type = ?4");
    Result<results::Statement> stepRow = db.Prepare(
        "SELECT id FROM step WHERE section = ?1 AND description = ?2 AND command_type = ?3 "
        "AND sent = ?4 AND expected = ?5");
    for (const auto* prepared : {&planRow, &stepRow}) {
        if (!*prepared) {
            return prepared->error();
        }
    }
    const results::PlanIdentity& identity = plan.pass.plan;
    planRow->Bind(1, identity.path);
    planRow->Bind(2, identity.sha256);
    planRow->Bind(3, identity.title);
    planRow->Bind(4, identity.dispType);
    Result<bool> found = planRow->Next();
    if (!found || !*found) {
        return found ? StoreError{StoreError::Kind::kCorrupt, db.Path() + ": the plan is missing"}
                     : found.error();
    }
    plan.planId = planRow->Int(0);
    plan.stepIds.clear();
    for (const CommandResult& command : plan.pass.commands) {
        stepRow->Reset();
        stepRow->Bind(1, command.section);
        stepRow->Bind(2, command.description);
        stepRow->Bind(3, command.commandType);
        stepRow->Bind(4, command.sent);
        stepRow->Bind(5, command.expected);
        found = stepRow->Next();
        if (!found || !*found) {
            return found ? StoreError{StoreError::Kind::kCorrupt,
                                      db.Path() + ": the step " + command.sent + " is missing"}
                         : found.error();
        }
        plan.stepIds.push_back(stepRow->Int(0));
    }
    return std::nullopt;
}

Result<std::unique_ptr<results::Database>> OpenDatabase(const std::string& path,
                                                        results::Database::Access access) {
    return results::Database::Open(path, access, results::ResultStore::kBusyTimeoutMs);
}

// Stores the plan's pass through the store, finds the ids it got, and takes the pass out
// again: the plan and step rows stay, as the station made them.
std::optional<StoreError> StorePlan(const std::string& path, PlanTemplate& plan) {
    {
        Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
        if (!store) {
            return store.error();
        }
        if (std::optional<StoreError> error = store->InsertBatch({plan.pass})) {
            return error;
        }
    }
    Result<std::unique_ptr<results::Database>> db =
        OpenDatabase(path, results::Database::Access::kReadWrite);
    if (!db) {
        return db.error();
    }
    if (std::optional<StoreError> error = FindPlanIds(**db, plan)) {
        return error;
    }
    return (*db)->InWriteTransaction([&]() -> std::optional<StoreError> {
        for (const char* sql :
             {"DELETE FROM command WHERE pass = (SELECT seq FROM pass WHERE id = ?1)",
              "DELETE FROM card_attribute WHERE pass = (SELECT seq FROM pass WHERE id = ?1)",
              "DELETE FROM pass WHERE id = ?1"}) {
            Result<results::Statement> remove = (*db)->Prepare(sql);
            if (!remove) {
                return remove.error();
            }
            remove->Bind(1, plan.pass.id);
            if (std::optional<StoreError> failed = remove->Run()) {
                return failed;
            }
        }
        return std::nullopt;
    });
}

// The statements that write a pass's rows, prepared once.
struct YearStatements {
    results::Statement pass;
    results::Statement attribute;
    results::Statement command;
};

std::optional<StoreError> WritePass(YearStatements& s, const YearShape& year, std::int64_t seq,
                                    bool withCommands) {
    PassRecord record = year.Make(seq);
    s.pass.Reset();
    s.pass.Bind(1, seq);
    s.pass.Bind(2, record.id);
    s.pass.Bind(3, record.station);
    s.pass.Bind(4, record.socket);
    s.pass.Bind(5, record.startedAtMs);
    s.pass.Bind(6, record.endedAtMs);
    s.pass.Bind(7, record.durationMs);
    s.pass.Bind(8, year.Plan().planId);
    s.pass.Bind(9, record.card[results::kImeiAttribute]);
    s.pass.Bind(10, std::string_view(results::VerdictName(record.verdict)));
    s.pass.BindOptional(11, record.reason);
    if (record.verdict == results::Verdict::kFail) {
        s.pass.Bind(12, year.StepAt(record.commands.back().position));
        s.pass.Bind(13, record.commands.back().position);
    }
    if (std::optional<std::int64_t> forwarded = year.ForwardedAt(record, seq)) {
        s.pass.Bind(14, *forwarded);
    }
    if (std::optional<StoreError> error = s.pass.Run()) {
        return error;
    }
    for (const auto& [name, value] : record.card) {
        if (name == results::kImeiAttribute) {
            continue;
        }
        s.attribute.Reset();
        s.attribute.Bind(1, seq);
        s.attribute.Bind(2, name);
        s.attribute.Bind(3, value);
        if (std::optional<StoreError> error = s.attribute.Run()) {
            return error;
        }
    }
    if (!withCommands) {
        return std::nullopt;
    }
    for (const CommandResult& command : record.commands) {
        s.command.Reset();
        s.command.Bind(1, seq);
        s.command.Bind(2, command.position);
        s.command.Bind(3, year.StepAt(command.position));
        s.command.BindBlob(4, command.reply);
        s.command.Bind(5, static_cast<std::int64_t>(command.outcome));
        s.command.Bind(6, command.attempts);
        s.command.Bind(7, command.elapsedMs);
        if (std::optional<StoreError> error = s.command.Run()) {
            return error;
        }
    }
    return std::nullopt;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Flushes a file's pages to the disk; false when it could not be opened or synced.
bool SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// What the generation left beside the file once it finished; a file without it is half made.
struct YearFacts {
    std::int64_t passes = 0;
    std::int64_t commandPasses = 0;  // passes 1 to this have their command rows
    double seconds = 0;
};

std::optional<YearFacts> ReadFacts(const std::string& donePath) {
    std::ifstream in(donePath);
    YearFacts facts;
    std::string passes;
    std::string commandPasses;
    std::string seconds;
    if (!(in >> passes >> facts.passes >> commandPasses >> facts.commandPasses >> seconds >>
          facts.seconds) ||
        passes != "passes" || commandPasses != "command_passes" || seconds != "seconds") {
        return std::nullopt;
    }
    return facts;
}

bool WriteFacts(const std::string& donePath, const YearFacts& facts) {
    {
        std::ofstream out(donePath, std::ios::trunc);
        out << "passes " << facts.passes << "\ncommand_passes " << facts.commandPasses
            << "\nseconds " << facts.seconds << "\n";
        if (!out.flush()) {
            return false;
        }
    }
    return SyncFile(donePath);
}

void RemoveDatabase(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : {kDoneSuffix, "", "-wal", "-shm", ".lock"}) {
        std::filesystem::remove(path + suffix, ignored);
    }
}

// Fills the year into a file made by the store; passes with commands while within budget.
std::optional<StoreError> FillYear(results::Database& db, const YearShape& year,
                                   std::int64_t passes, Clock::time_point start,
                                   std::chrono::minutes budget, YearFacts& facts) {
    // Only while generating: a crash leaves a file without its mark, made again next time.
    Result<std::string> mode = db.QueryText("PRAGMA journal_mode = OFF");
    if (!mode) {
        return mode.error();
    }
    if (std::optional<StoreError> error =
            db.Exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -3000000", "generating")) {
        return error;
    }
    Result<results::Statement> pass = db.Prepare(
        "INSERT INTO pass (seq, id, station, socket, started_at, ended_at, duration_ms, plan, "
        "card, verdict, reason, failed_step, failed_position, forwarded_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    Result<results::Statement> attribute =
        db.Prepare("INSERT INTO card_attribute (pass, name, value) VALUES (?1, ?2, ?3)");
    Result<results::Statement> command = db.Prepare(
        "INSERT INTO command (pass, position, step, reply, outcome, attempts, elapsed_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto* prepared : {&pass, &attribute, &command}) {
        if (!*prepared) {
            return prepared->error();
        }
    }
    YearStatements s{std::move(*pass), std::move(*attribute), std::move(*command)};
    std::int64_t nextReport = passes / 10;
    for (std::int64_t first = 1; first <= passes; first += kChunkPasses) {
        std::int64_t last = std::min(passes, first + kChunkPasses - 1);
        bool withCommands = facts.commandPasses == first - 1 && Clock::now() - start < budget;
        std::optional<StoreError> error = db.InWriteTransaction([&]() -> std::optional<StoreError> {
            for (std::int64_t seq = first; seq <= last; ++seq) {
                if (std::optional<StoreError> failed = WritePass(s, year, seq, withCommands)) {
                    return failed;
                }
            }
            return std::nullopt;
        });
        if (error) {
            return error;
        }
        if (withCommands) {
            facts.commandPasses = last;
        }
        if (last >= nextReport && last < passes) {
            std::printf("  %lld of %lld passes (%lld with commands), %.0f s\n",
                        static_cast<long long>(last), static_cast<long long>(passes),
                        static_cast<long long>(facts.commandPasses), SecondsSince(start));
            std::fflush(stdout);
            nextReport += passes / 10;
        }
    }
    // Written beside the store, the passes are added to the file's sums as those of a file of
    // an earlier release are; the plan's pass, stored and taken out, leaves nothing in them.
    if (std::optional<StoreError> error = db.Exec(
            "DELETE FROM tally_hour; DELETE FROM tally_hour_cards; DELETE FROM tally_socket_cards; "
            "DELETE FROM tally_duration; DELETE FROM tally_failure; DELETE FROM tally_loop; "
            "UPDATE tally_cards SET cards = 0, retested = 0, judged = 0, judged_passed = 0; "
            "UPDATE tally_state SET through = 0",
            "generating")) {
        return error;
    }
    // Back to the log a station's file keeps.
    mode = db.QueryText("PRAGMA journal_mode = WAL");
    if (!mode) {
        return mode.error();
    }
    if (*mode != "wal") {
        return StoreError{StoreError::Kind::kIo,
                          db.Path() + ": the generated file stays in journal mode " + *mode};
    }
    return std::nullopt;
}

// The year's file at path, generated unless a finished generation left it there.
std::optional<YearFacts> EnsureYear(const std::string& path, std::int64_t passes,
                                    std::chrono::minutes budget, std::optional<YearShape>& year) {
    std::optional<PlanTemplate> plan = PlanOfTheYear();
    if (!plan) {
        return std::nullopt;
    }
    std::optional<YearFacts> kept = ReadFacts(path + kDoneSuffix);
    if (kept && kept->passes == passes && std::filesystem::exists(path)) {
        std::printf("the year: kept from an earlier run in %s (generated in %.0f s)\n",
                    path.c_str(), kept->seconds);
        Result<std::unique_ptr<results::Database>> db =
            OpenDatabase(path, results::Database::Access::kReadOnly);
        std::optional<StoreError> error = db ? FindPlanIds(**db, *plan) : db.error();
        if (error) {
            PrintError(*error);
            return std::nullopt;
        }
        year.emplace(std::move(*plan), passes);
        return kept;
    }
    std::printf("the year: generating %lld passes into %s (command rows while under %lld min)\n",
                static_cast<long long>(passes), path.c_str(),
                static_cast<long long>(budget.count()));
    std::fflush(stdout);
    RemoveDatabase(path);
    Clock::time_point start = Clock::now();
    if (std::optional<StoreError> error = StorePlan(path, *plan)) {
        PrintError(*error);
        return std::nullopt;
    }
    year.emplace(std::move(*plan), passes);
    YearFacts facts;
    facts.passes = passes;
    {
        Result<std::unique_ptr<results::Database>> db =
            OpenDatabase(path, results::Database::Access::kReadWrite);
        std::optional<StoreError> error =
            db ? FillYear(**db, *year, passes, start, budget, facts) : db.error();
        if (error) {
            PrintError(*error);
            return std::nullopt;
        }
    }
    if (!SyncFile(path)) {
        std::fprintf(stderr, "%s: cannot sync the generated file\n", path.c_str());
        return std::nullopt;
    }
    facts.seconds = SecondsSince(start);
    if (!WriteFacts(path + kDoneSuffix, facts)) {
        std::fprintf(stderr, "%s%s: cannot write the mark of a finished generation\n", path.c_str(),
                     kDoneSuffix);
        return std::nullopt;
    }
    std::printf("the year: generated in %.0f s\n", facts.seconds);
    return facts;
}

// The first field where what was read differs from what was generated; empty when none.
std::string FirstDifference(const PassRecord& read, const PassRecord& made) {
    const std::pair<const char*, bool> fields[] = {
        {"id", read.id == made.id},
        {"station", read.station == made.station},
        {"socket", read.socket == made.socket},
        {"times", read.startedAtMs == made.startedAtMs && read.endedAtMs == made.endedAtMs &&
                      read.durationMs == made.durationMs},
        {"plan", read.plan == made.plan},
        {"loop", read.loop == made.loop},
        {"card", read.card == made.card},
        {"verdict", read.verdict == made.verdict && read.reason == made.reason},
        {"number of commands", read.commands.size() == made.commands.size()},
        {"commands", read.commands == made.commands},
        {"the rest", read == made},
    };
    for (const auto& [name, same] : fields) {
        if (!same) {
            return name;
        }
    }
    return {};
}

// A few passes of the year, passed and failed, with and without commands, read back through
// the store's own reader: a wrong generator is caught before anything is measured.
bool CheckYear(const std::string& path, const YearShape& year, const YearFacts& facts) {
    Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(path);
    if (!store) {
        PrintError(store.error());
        return false;
    }
    std::vector<std::int64_t> seqs = {1,
                                      kRetestEvery - 1,
                                      kRetestEvery,
                                      facts.passes / 2,
                                      facts.commandPasses,
                                      facts.commandPasses + 1,
                                      facts.passes};
    std::sort(seqs.begin(), seqs.end());
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    int checked = 0;
    for (std::int64_t seq : seqs) {
        if (seq < 1 || seq > facts.passes) {
            continue;
        }
        PassRecord made = year.Make(seq);
        if (seq > facts.commandPasses) {
            made.commands.clear();
        }
        Result<std::optional<PassRecord>> read = store->Get(made.id);
        if (!read) {
            PrintError(read.error());
            return false;
        }
        if (!*read) {
            std::fprintf(stderr, "%s: pass %lld (%s) is not there\n", path.c_str(),
                         static_cast<long long>(seq), made.id.c_str());
            return false;
        }
        if (std::string differs = FirstDifference(**read, made); !differs.empty()) {
            std::fprintf(stderr, "%s: pass %lld (%s) reads back with other %s than generated\n",
                         path.c_str(), static_cast<long long>(seq), made.id.c_str(),
                         differs.c_str());
            return false;
        }
        ++checked;
    }
    std::printf("the year: %d passes read back through ResultStore::Get as generated\n", checked);
    return true;
}

// ---- cold starts ----------------------------------------------------------------------------

// Syncs the database and its log, then drops their pages from the page cache, so that the
// next open reads them from the disk. Only these files: the program and its libraries stay.
bool DropFromCache(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string file = path + suffix;
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && *suffix != '\0') {
                continue;
            }
            std::fprintf(stderr, "%s: cannot open to drop from the cache\n", file.c_str());
            return false;
        }
        bool dropped = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
        if (!dropped) {
            std::fprintf(stderr, "%s: cannot drop from the cache\n", file.c_str());
            return false;
        }
    }
    return true;
}

// A station's start: the writer made and started on the file, a pass handed over; the time to
// its commit, or nullopt when it was not committed.
std::optional<double> TimeToFirstRecord(const std::string& path, PassRecord pass) {
    bench::CommitWatch watch(kCommitDeadline);
    Clock::time_point start = Clock::now();
    results::ResultWriter writer(path, watch);
    writer.Start();
    writer.Submit(std::move(pass));
    std::optional<double> ms = watch.WaitCommitted(start);
    writer.Close();
    return ms;
}

// A new file with the schema and nothing else, as a station's first start leaves it.
bool MakeEmpty(const std::string& path) {
    RemoveDatabase(path);
    Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        PrintError(store.error());
        return false;
    }
    return true;
}

// The store opened for writing on a cold file: how long it took and the pages it read, and
// the pages read once a pass was committed too.
struct ColdOpen {
    double ms = 0;
    std::int64_t pages = 0;
    std::int64_t pagesWithCommit = 0;
};

std::optional<ColdOpen> OpenCold(const std::string& path, const PassRecord& pass) {
    if (!DropFromCache(path)) {
        return std::nullopt;
    }
    Clock::time_point start = Clock::now();
    Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
    if (!store) {
        PrintError(store.error());
        return std::nullopt;
    }
    ColdOpen open{SecondsSince(start) * 1000, store->PagesRead(), 0};
    if (std::optional<StoreError> error = store->Insert(pass)) {
        PrintError(*error);
        return std::nullopt;
    }
    open.pagesWithCommit = store->PagesRead();
    return open;
}

std::string Runs(const std::vector<double>& ms) {
    std::string text;
    for (double run : ms) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%.1f", text.empty() ? "" : ", ", run);
        text += one;
    }
    return text;
}

std::int64_t FileBytes(const std::string& path) {
    std::error_code error;
    std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(bytes);
}

bool Measure(const std::string& emptyPath, const std::string& yearPath, const YearFacts& facts,
             int runs) {
    std::int64_t bytes = FileBytes(yearPath) + FileBytes(yearPath + "-wal");
    std::printf(
        "the year: %lld passes, %lld of them with their command rows; %.2f GB, %.0f bytes per "
        "pass\n",
        static_cast<long long>(facts.passes), static_cast<long long>(facts.commandPasses),
        static_cast<double>(bytes) / 1e9,
        static_cast<double>(bytes) / static_cast<double>(facts.passes));
    if (facts.commandPasses < facts.passes) {
        std::printf(
            "the year: only passes 1 to %lld have their command rows: generating the rest "
            "would have taken longer than allowed (--command-minutes); opening reads each "
            "tree down its last branch, so what counts is the depth of the command tree, "
            "which grows with the logarithm of its rows\n",
            static_cast<long long>(facts.commandPasses));
    }
    std::printf(
        "cold: before each run everything is closed, then the database file and its -wal/-shm "
        "are synced and dropped from the page cache (posix_fadvise DONTNEED): that empties the "
        "page cache of those files only; the program, its libraries and the folder stay "
        "warm\n\n");
    bench::FreshPasses passes(std::random_device{}());
    std::vector<double> emptyOpenMs;
    std::vector<double> yearOpenMs;
    ColdOpen emptyOpen;
    ColdOpen yearOpen;
    for (int run = 0; run < runs; ++run) {
        if (!MakeEmpty(emptyPath)) {
            return false;
        }
        std::optional<ColdOpen> empty = OpenCold(emptyPath, passes.Next());
        std::optional<ColdOpen> year = OpenCold(yearPath, passes.Next());
        if (!empty || !year) {
            return false;
        }
        emptyOpen = *empty;
        yearOpen = *year;
        emptyOpenMs.push_back(empty->ms);
        yearOpenMs.push_back(year->ms);
    }
    std::printf(
        "opening alone (ResultStore::OpenForWriting), cold, %d runs each: empty file median "
        "%.1f ms (runs %s), the year median %.1f ms (runs %s) (no target: a part of the "
        "records' part below)\n",
        runs, Median(emptyOpenMs), Runs(emptyOpenMs).c_str(), Median(yearOpenMs),
        Runs(yearOpenMs).c_str());
    std::printf(
        "pages read from the file: opening it for writing, empty file %lld, the year %lld; "
        "opening and committing a pass, empty file %lld, the year %lld\n\n",
        static_cast<long long>(emptyOpen.pages), static_cast<long long>(yearOpen.pages),
        static_cast<long long>(emptyOpen.pagesWithCommit),
        static_cast<long long>(yearOpen.pagesWithCommit));
    std::printf(
        "the records' part of the station's start below, cold: from making the writer (made, "
        "started, one pass handed over, as the station does) to that pass's commit, %d runs "
        "each, interleaved:\n",
        runs);
    std::fflush(stdout);
    std::vector<double> emptyMs;
    std::vector<double> yearMs;
    for (int run = 0; run < runs; ++run) {
        if (!MakeEmpty(emptyPath) || !DropFromCache(emptyPath)) {
            return false;
        }
        std::optional<double> empty = TimeToFirstRecord(emptyPath, passes.Next());
        if (!DropFromCache(yearPath)) {
            return false;
        }
        std::optional<double> year = TimeToFirstRecord(yearPath, passes.Next());
        if (!empty || !year) {
            std::fprintf(stderr, "the writer did not commit the first pass\n");
            return false;
        }
        emptyMs.push_back(*empty);
        yearMs.push_back(*year);
    }
    double empty = Median(emptyMs);
    double year = Median(yearMs);
    std::printf("empty file (new each run): median %.1f ms (runs %s)\n", empty,
                Runs(emptyMs).c_str());
    std::printf("the year: median %.1f ms (runs %s)\n", year, Runs(yearMs).c_str());
    double ratio = year / empty;
    std::printf(
        "the year against the empty file: %.2fx (no target of its own: a commit into a year's "
        "larger trees reads a leaf more per level of each; the target is on the station's "
        "start)\n\n",
        ratio);
    return true;
}

// ---- the station's start --------------------------------------------------------------------

// AT, AT+CPIN? and AT+CGSN of the example plan, one card in single mode: the pass is short, so
// that the start is what is timed.
constexpr const char* kStationCommands = "1,3,7";
constexpr auto kVerdictDeadline = 60s;
constexpr auto kWindowDeadline = 3 * bench::kXDeadline;
constexpr auto kLookEvery = 2ms;  // for the verdict line: it is on the clock
constexpr auto kSearchEvery = 10ms;
constexpr auto kStationGrace = 5s;  // to close its writer on SIGTERM

// A station's start, from its spawn: when its window showed, and its first verdict line.
struct StationStart {
    double windowMs = 0;
    double verdictMs = 0;
};

// The built station on a virtual display with a simulated card in its socket, started on a
// records file until it prints its first verdict, as an operator starts it and presses START.
class StationStarts {
public:
    StationStarts() : m_station("records-open-bench") {}

    // Stages the station with the short plan and starts the display; false, having said why,
    // when it cannot.
    bool Start() { return m_station.Start({{"COMANDINDEX", kStationCommands}, {"LOOP_NUM", "1"}}); }

    // The station spawned on the records file to its first verdict line; nullopt, having said why,
    // when none came, it was not PASS or the station had trouble with its records (a pass kept in a
    // fallback file is no committed record).
    std::optional<StationStart> TimeToFirstVerdict(const std::string& recordsPath,
                                                   const std::string& name) {
        const std::filesystem::path folder = m_station.Scratch().Path() / name;
        const std::filesystem::path devices = folder / "dev";
        std::filesystem::create_directories(devices);
        std::vector<std::string> env =
            bench::StationEnv(m_station.Display(), folder / "runtime", recordsPath);
        env.push_back("BRENKOR_DEVICE_DIR=" + devices.string());
        env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        const std::string out = (folder / "station.out").string();
        const std::string err = (folder / "station.err").string();
        const std::string toolOut = (folder / "tool.out").string();
        auto said = [&] { return proc::ReadFile(out) + proc::ReadFile(err); };

        bench::Cardsim card;
        if (!card.Start(devices.string())) {
            return std::nullopt;
        }
        proc::Child program(kStationGrace);
        Clock::time_point start = Clock::now();
        if (!program.Start({m_station.Program().string()}, env, out, -1, err)) {
            std::fprintf(stderr, "the station did not start\n");
            return std::nullopt;
        }
        std::optional<std::string> window;
        while (!window && Clock::now() - start < kWindowDeadline && program.Running()) {
            window = bench::FindWindow(m_station.Token(), m_station.Display(), toolOut);
            if (!window) {
                std::this_thread::sleep_for(kSearchEvery);
            }
        }
        StationStart times;
        times.windowMs = MsSince(start);
        if (!window || !bench::ClickStart(*window, m_station.Display(), toolOut)) {
            std::fprintf(stderr,
                         "no window showed or START could not be clicked; the station "
                         "said:\n%s\n",
                         said().c_str());
            return std::nullopt;
        }
        std::optional<std::string> verdict;
        while (!verdict && Clock::now() - start < kVerdictDeadline && program.Running()) {
            verdict = VerdictIn(proc::ReadFile(out));
            if (!verdict) {
                std::this_thread::sleep_for(kLookEvery);
            }
        }
        times.verdictMs = MsSince(start);
        program.Stop();
        if (!verdict || *verdict != "PASS" ||
            said().find("brenkor_test: results\t") != std::string::npos) {
            std::fprintf(stderr, "%s: no PASS committed in time; the station said:\n%s\n",
                         recordsPath.c_str(), said().c_str());
            return std::nullopt;
        }
        return times;
    }

private:
    static double MsSince(Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    // The verdict of the first whole verdict line in the station's output.
    static std::optional<std::string> VerdictIn(const std::string& output) {
        constexpr std::string_view kVerdict = "verdict\t";
        for (std::size_t at = 0; at < output.size();) {
            std::size_t end = output.find('\n', at);
            if (end == std::string::npos) {
                return std::nullopt;  // still being written
            }
            std::string_view line(output.data() + at, end - at);
            if (line.starts_with(kVerdict)) {
                return std::string(line.substr(kVerdict.size()));
            }
            at = end + 1;
        }
        return std::nullopt;
    }

    bench::StationOnDisplay m_station;
};

// The station's cold start to its first verdict on a new empty file and on the year, runs
// interleaved, each side first in every other run; the ratio against the target.
bool MeasureStation(const std::string& emptyPath, const std::string& yearPath, int runs) {
    StationStarts station;
    if (!station.Start()) {
        return false;
    }
    std::printf(
        "the station's cold start to its first verdict (the target): the built brenkor_test on "
        "a virtual display, a simulated card in its socket, a plan of %s, single mode, no line "
        "server; timed from spawning it, through its window showing, START clicked and the card "
        "found and tested, to its first verdict line, which it prints once the pass is "
        "committed; %d runs each, interleaved:\n",
        kStationCommands, runs);
    std::fflush(stdout);
    std::vector<double> emptyMs;
    std::vector<double> yearMs;
    std::vector<double> emptyWindowMs;
    std::vector<double> yearWindowMs;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            bool empty = (run + side) % 2 == 0;
            const std::string& path = empty ? emptyPath : yearPath;
            if ((empty && !MakeEmpty(path)) || !DropFromCache(path)) {
                return false;
            }
            std::string name = (empty ? "empty-" : "year-") + std::to_string(run + 1);
            std::optional<StationStart> times = station.TimeToFirstVerdict(path, name);
            if (!times) {
                return false;
            }
            (empty ? emptyMs : yearMs).push_back(times->verdictMs);
            (empty ? emptyWindowMs : yearWindowMs).push_back(times->windowMs);
        }
    }
    double empty = Median(emptyMs);
    double year = Median(yearMs);
    std::printf("empty file (new each run): median %.1f ms (runs %s)\n", empty,
                Runs(emptyMs).c_str());
    std::printf("the year: median %.1f ms (runs %s)\n", year, Runs(yearMs).c_str());
    std::printf(
        "of which to the window shown: empty file median %.1f ms, the year median %.1f ms; "
        "then START, the presence poll's second and the station's 3 s before a pass\n",
        Median(emptyWindowMs), Median(yearWindowMs));
    double ratio = year / empty;
    std::printf("the year against the empty file: %.3fx (target within 10 %%, <= %.2fx) %s\n",
                ratio, kTargetRatio, ratio <= kTargetRatio ? "OK" : "MISSED");
    return true;
}

// ---- the run --------------------------------------------------------------------------------

struct Options {
    std::int64_t passes = kDefaultPasses;
    std::string dir = kDefaultDir;
    int runs = kDefaultRuns;
    int commandMinutes = kDefaultCommandMinutes;
    bool help = false;
};

constexpr const char* kUsage =
    "usage: %s [--passes N] [--dir DIR] [--runs N] [--command-minutes M]\n";

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    platform::CommandLine line = platform::ReadOptionsOnly(
        std::vector<std::string>(argv + 1, argv + argc),
        {platform::NumberOption("--passes", 1, 100000000, &options.passes),
         platform::TextOption("--dir", &options.dir),
         platform::NumberOption("--runs", 1, 100, &options.runs),
         platform::NumberOption("--command-minutes", 0, 24 * 60, &options.commandMinutes),
         platform::FlagOption("--help", &options.help)});
    if (line.error) {
        *error = line.error->Message();
        return std::nullopt;
    }
    return options;
}

// brenkor_results stats and report over the whole year, as processes, from the file's sums.
// A year generated beside the store has its passes added to them first, once, as a station
// adds those of a file of an earlier release (timed: it is kept in the file).
bool MeasureFigures(const std::string& yearPath, const std::filesystem::path& folder, int runs) {
    {
        Result<results::ResultStore> store = results::ResultStore::OpenForWriting(yearPath);
        if (!store) {
            PrintError(store.error());
            return false;
        }
        Result<std::optional<results::PassSums>> sums = store->Sums({});
        if (!sums) {
            PrintError(sums.error());
            return false;
        }
        if (!*sums) {
            Clock::time_point start = Clock::now();
            Result<results::ResultStore::Upkeep> added = store->TallyBacklog({});
            if (!added || *added != results::ResultStore::Upkeep::kDone) {
                std::fprintf(stderr, "adding the year's passes to its sums failed\n");
                return false;
            }
            std::printf(
                "\nthe year's passes added to its sums, once, as a station adds an earlier "
                "file's in batches of %d: %.0f s\n",
                results::ResultStore::kTallyBatch, SecondsSince(start));
        }
    }
    const std::string out = (folder / "figures.out").string();
    const std::string page = (folder / "year-report.html").string();
    struct Figure {
        const char* name;
        std::vector<std::string> argv;
        const char* mustSay;
    };
    const Figure figures[] = {
        {"brenkor_results stats", {BRENKOR_RESULTS_BIN, "--db", yearPath, "stats"}, "passes"},
        {"brenkor_results report",
         {BRENKOR_RESULTS_BIN, "--db", yearPath, "report", "--html", page},
         "report of"},
    };
    std::printf("\nover the whole year (%d runs each, the whole process):\n", runs);
    for (const Figure& figure : figures) {
        std::vector<double> runsMs;
        for (int run = 0; run < runs; ++run) {
            Clock::time_point start = Clock::now();
            proc::ToolRun tool = proc::RunTool(figure.argv, {}, out, std::chrono::minutes(10));
            runsMs.push_back(SecondsSince(start) * 1000);
            if (!tool.exitedZero || tool.out.find(figure.mustSay) == std::string::npos) {
                std::fprintf(stderr, "%s failed:\n%s\n", figure.name, tool.out.c_str());
                return false;
            }
        }
        double median = bench::Median(runsMs);
        std::printf("%s: median %.0f ms (target < %.0f ms) %s\n", figure.name, median,
                    kTargetFiguresMs, median < kTargetFiguresMs ? "OK" : "MISSED");
    }
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(page, ignored);
    return true;
}

int Run(const Options& options) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(options.dir, error);
    if (!error) {
        std::filesystem::create_directories(folder, error);
    }
    if (error || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "cannot make the folder %s\n", options.dir.c_str());
        return 1;
    }
    // The writer imports and writes fallback files in the user's data folder too; a station's
    // own must stay out of the bench's files.
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::string yearPath = (folder / ("year-" + std::to_string(options.passes) + ".db")).string();
    std::optional<YearShape> year;
    std::optional<YearFacts> facts =
        EnsureYear(yearPath, options.passes, std::chrono::minutes(options.commandMinutes), year);
    if (!facts || !CheckYear(yearPath, *year, *facts)) {
        return 1;
    }
    std::string emptyPath = (folder / kEmptyDb).string();
    bool measured = Measure(emptyPath, yearPath, *facts, options.runs) &&
                    MeasureStation(emptyPath, yearPath, options.runs) &&
                    MeasureFigures(yearPath, folder, options.runs);
    RemoveDatabase(emptyPath);
    return measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options) {
        return platform::RefuseCommandLine("bench_records_open", error, 2);
    }
    if (options->help) {
        std::printf(kUsage, argv[0]);
        return 0;
    }
    return Run(*options);
}
