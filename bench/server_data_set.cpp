/*
 * Fills a PostgreSQL server with a generated month of passes for the benches and looks after the
 * folders that hold such data sets. Generate makes the schema, the month and one plan. It then has
 * the server build the passes, commands and card attributes by batches of INSERT ... SELECT, and
 * finishes with the counts, the measurements and a VACUUM ANALYZE. Only row numbers, ids and the
 * texts of one model pass travel over the connection. The marker is written last, so ReadMark and
 * Usable can tell a finished set from one that was cut short. LockDataSets keeps two runs from
 * working on the folders at once.
 */
#include "bench/server_data_set.h"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_passes.h"
#include "results/server/pg_connection.h"
#include "results/server/server_store.h"

namespace bench {
namespace {

using proc::Clock;
using results::SqlParam;

// Parent of the data sets' folders and of the lock file; ClearOtherDataSets looks through this
// directory alone.
constexpr const char* kRoot = "/var/tmp/brenkor-bench";
// ClearOtherDataSets removes folders by this prefix, so anything else kept beside the data sets
// must not start with it. The lock file begins with "server." and therefore does not match.
constexpr const char* kPrefix = "server-";
// Stands inside a data set's folder, so it goes when the folder is removed.
constexpr const char* kMarker = "generated";
// Lies beside the data sets' folders, not in one of them, so removing a data set leaves a held
// lock's file in place.
constexpr const char* kLock = "server.lock";
constexpr std::uint64_t kPlanSeed = 20261201;

// A pass's rows in the data set, made from its number g (0 to passes - 1) alone, so that a
// batch needs nothing of the others: the 80 sockets (line1-pc1..10 x 1..8) take turns, the
// starts spread evenly over the month with up to 3 s of jitter; PostgreSQL's hash of g rolls
// the rest. About 95 % PASS, 4 % FAIL (most on three steps of the SIM and the
// network, the rest on any step), 1 % NONE (stopped); 1 % of the cards give no IMEI. A card
// whose pass on the same socket 20 turns before (minutes, at a full line's pace) did not pass,
// and 1 % of the others, is tested again: that pass's card. The last socket runs loops of 10
// on one card.
constexpr const char* kPasses = R"sql(
INSERT INTO brenkor.pass (id, station, socket, started_at, ended_at, duration_ms, plan,
                          loop_index, loop_total, card, verdict, reason, failed_step,
                          failed_position, stored_by)
SELECT pg_catalog.gen_random_uuid()::text, s.station, s.socket, s.started_at,
       s.started_at + s.duration_ms, s.duration_ms, $6::integer, s.loop_index,
       CASE WHEN s.loop_index IS NOT NULL THEN 10 END, s.card, s.verdict,
       CASE s.verdict
           WHEN 'FAIL' THEN (SELECT st.sent FROM brenkor.step st
                             WHERE st.id = ($7::integer[])[s.fail_at])
           WHEN 'NONE' THEN 'stopped'
       END,
       CASE WHEN s.verdict = 'FAIL' THEN ($7::integer[])[s.fail_at] END,
       CASE WHEN s.verdict = 'FAIL' THEN s.fail_at END,
       s.station
FROM (SELECT 'line1-pc' || (g % 80 / 8 + 1) AS station, (g % 80 % 8 + 1)::integer AS socket,
             $3::bigint + g * ($4::bigint - 60000) / $5::bigint + h.h1 / 100 % 3000
                 AS started_at,
             v.verdict, f.fail_at,
             CASE v.verdict
                 WHEN 'PASS' THEN 8000 + h.h2 / 10000 % 4000
                 WHEN 'FAIL' THEN 500 * f.fail_at + h.h2 / 10000 % 1000
                 ELSE 500 + h.h2 / 10000 % 5000
             END AS duration_ms,
             CASE WHEN g % 80 = 79 THEN (g / 80 % 10 + 1)::integer END AS loop_index,
             CASE
                 WHEN g % 80 = 79 THEN '86' || lpad((g - 80 * (g / 80 % 10))::text, 13, '0')
                 WHEN g >= 1600 AND (h.earlier % 100 >= 95 OR h.h2 % 100 = 0)
                     THEN '86' || lpad((g - 1600)::text, 13, '0')
                 WHEN h.h3 % 100 = 0 THEN NULL
                 ELSE '86' || lpad(g::text, 13, '0')
             END AS card
      FROM pg_catalog.generate_series($1::bigint, $2::bigint - 1) AS g
      CROSS JOIN LATERAL (SELECT pg_catalog.hashint8extended(g, 1) & 9223372036854775807 AS h1,
                                 pg_catalog.hashint8extended(g, 2) & 9223372036854775807 AS h2,
                                 pg_catalog.hashint8extended(g, 3) & 9223372036854775807 AS h3,
                                 pg_catalog.hashint8extended(g - 1600, 1) & 9223372036854775807
                                     AS earlier) AS h
      CROSS JOIN LATERAL (SELECT CASE WHEN h.h1 % 100 < 95 THEN 'PASS'
                                      WHEN h.h1 % 100 < 99 THEN 'FAIL'
                                      ELSE 'NONE' END AS verdict) AS v
      CROSS JOIN LATERAL (SELECT CASE WHEN h.h2 / 100 % 10 < 6 THEN 6 + h.h2 / 1000 % 3
                                      ELSE 1 + h.h2 / 1000 % 20 END::integer AS fail_at) AS f
     ) AS s
)sql";

// The commands of one pass in 20 (20 rows, up to the failing one, or 3 of a stopped pass),
// with the replies, outcomes and times of one generated pass, and the card's ICCID.
constexpr const char* kCommands = R"sql(
INSERT INTO brenkor.command (pass, pass_started_at, position, step, reply, outcome, attempts,
                             elapsed_ms)
SELECT p.seq, p.started_at, c.position, ($3::integer[])[c.position],
       pg_catalog.decode(($4::text[])[c.position], 'hex'),
       CASE WHEN c.position = p.failed_position THEN 1
            ELSE ($5::smallint[])[c.position] END,
       CASE WHEN c.position = p.failed_position THEN 3 ELSE 1 END,
       ($6::bigint[])[c.position] + p.seq % 50
FROM brenkor.pass p
CROSS JOIN LATERAL pg_catalog.generate_series(
    1, CASE p.verdict WHEN 'FAIL' THEN p.failed_position WHEN 'NONE' THEN 3 ELSE 20 END)
    AS c(position)
WHERE p.seq >= $1::bigint AND p.seq < $2::bigint AND p.seq % 20 = 0
)sql";

// Takes the same range of seq and the same one in 20 as kCommands, so an ICCID goes only to a pass
// that has commands; a pass without a card gets none. The value is six fixed digits and the seq
// padded to 14, 20 in all: seq 40 gives 89860100000000000040.
constexpr const char* kCardAttributes = R"sql(
INSERT INTO brenkor.card_attribute (pass, pass_started_at, name, value)
SELECT p.seq, p.started_at, 'ICCID', '898601' || lpad(p.seq::text, 14, '0')
FROM brenkor.pass p
WHERE p.seq >= $1::bigint AND p.seq < $2::bigint AND p.seq % 20 = 0 AND p.card IS NOT NULL
)sql";

// Three measurements of every pass that reached their commands: the signal (RSSI, asu, within
// 10 and 31) at position 9, the battery (VBAT, V, within 3.4 and 4.3, three decimals) at 12 and
// the module's temperature (TEMP, C, up to 60, one decimal) at 15, each near normal about its
// mean (the sum of four uniform draws from the pass's number), the last socket's signal
// drifting down over the month. Kept on the commands of the passes that have them, and counted
// as the station interface counts them.
constexpr const char* kMeasured = R"sql(
CREATE TEMPORARY TABLE measured AS
SELECT p.seq, p.started_at, floor(p.started_at / 3600000.0)::bigint AS hour, p.station,
       p.socket, g.position, g.name, g.low, g.high, g.unit,
       round((g.mean - CASE WHEN g.name = 'RSSI' AND p.socket = 8 AND p.station = 'line1-pc10'
                            THEN 6.0 * (p.started_at - b.first) / greatest(b.last - b.first, 1)
                            ELSE 0 END
              + g.sd * (((pg_catalog.hashint8extended(p.seq, g.k) & 65535)
                         + (pg_catalog.hashint8extended(p.seq, g.k + 1) & 65535)
                         + (pg_catalog.hashint8extended(p.seq, g.k + 2) & 65535)
                         + (pg_catalog.hashint8extended(p.seq, g.k + 3) & 65535)) / 65536.0 - 2)
                     / sqrt(1 / 3.0))::numeric, g.decimals)::double precision AS value
FROM brenkor.pass p
CROSS JOIN (SELECT min(started_at) AS first, max(started_at) AS last FROM brenkor.pass) AS b
CROSS JOIN (VALUES (9, 'RSSI', 10.0::double precision, 31.0::double precision, 'asu', 20.0, 2.5,
                    0, 10),
                   (12, 'VBAT', 3.4, 4.3, 'V', 3.85, 0.08, 3, 20),
                   (15, 'TEMP', NULL, 60.0, 'C', 45.0, 4.0, 1, 30))
    AS g(position, name, low, high, unit, mean, sd, decimals, k)
WHERE CASE p.verdict WHEN 'FAIL' THEN p.failed_position WHEN 'NONE' THEN 3 ELSE 20 END
      >= g.position;
UPDATE brenkor.command c
SET measure_name = m.name, measure_value = m.value, measure_low = m.low, measure_high = m.high,
    measure_unit = m.unit,
    measure_outcome = (m.value < m.low OR m.value > m.high)::integer
FROM measured m
WHERE c.pass = m.seq AND c.pass_started_at = m.started_at AND c.position = m.position;
INSERT INTO brenkor.count_measure
    (hour, station, socket, name, low, high, unit, valued, missing, fails, sum, sum_squares,
     min, max, range_sum, ranges, first_value, first_at, first_seq, last_value, last_at,
     last_seq)
SELECT r.hour, r.station, r.socket, r.name, r.low, r.high, r.unit, count(*), 0,
       count(*) FILTER (WHERE r.value < r.low OR r.value > r.high),
       sum(r.value - r.centre), sum((r.value - r.centre) * (r.value - r.centre)),
       min(r.value), max(r.value),
       coalesce(sum(abs(r.value - r.previous)) FILTER (WHERE r.previous_hour = r.hour), 0),
       count(*) FILTER (WHERE r.previous_hour = r.hour),
       (array_agg(r.value - r.centre ORDER BY r.started_at, r.seq))[1], min(r.started_at),
       (array_agg(r.seq ORDER BY r.started_at, r.seq))[1],
       (array_agg(r.value - r.centre ORDER BY r.started_at DESC, r.seq DESC))[1],
       max(r.started_at),
       (array_agg(r.seq ORDER BY r.started_at DESC, r.seq DESC))[1]
FROM (SELECT m.*,
             CASE WHEN m.low IS NOT NULL AND m.high IS NOT NULL THEN (m.low + m.high) / 2
                  ELSE coalesce(m.low, m.high, 0) END AS centre,
             lag(m.value) OVER w AS previous, lag(m.hour) OVER w AS previous_hour
      FROM measured m
      WINDOW w AS (PARTITION BY m.station, m.socket, m.name ORDER BY m.started_at, m.seq)) AS r
GROUP BY r.hour, r.station, r.socket, r.name, r.low, r.high, r.unit;
INSERT INTO brenkor.count_measure_bin (hour, name, low, high, unit, bin, valued)
SELECT m.hour, m.name, m.low, m.high, m.unit,
       floor((m.value - CASE WHEN m.low IS NOT NULL AND m.high IS NOT NULL
                             THEN (m.low + m.high) / 2 ELSE coalesce(m.low, m.high, 0) END)
             / CASE WHEN m.low IS NOT NULL AND m.high IS NOT NULL THEN (m.high - m.low) / 40
                    ELSE greatest(1, abs(coalesce(m.low, m.high))) / 40 END)::bigint,
       count(*)
FROM measured m
GROUP BY 1, 2, 3, 4, 5, 6;
DROP TABLE measured;
)sql";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// {"a","b"}: an array literal of texts without quotes or backslashes (numbers, hex).
std::string ArrayOf(const std::vector<std::string>& items) {
    std::string text = "{";
    for (const std::string& item : items) {
        // The text is longer than its opening brace only once an item is in, so the first item
        // gets no comma. No items give {}, which PostgreSQL reads as an empty array.
        text += (text.size() > 1 ? ",\"" : "\"") + item + "\"";
    }
    return text + "}";
}

// Two lower-case digits a byte, the high half first, as decode(..., 'hex') in kCommands reads them
// back: the byte 79 becomes 4f.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned here: where char is signed, a byte from 128 up would be negative,
    // and its shift would index before the start of kDigits.
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Returns false whatever the error, so that a bool function can report and leave in one statement;
// those that return an optional ignore the value and return nullopt themselves.
bool Failed(const results::StoreError& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return false;
}

// A passed pass of the bench's plan, for the plan's texts and the commands' replies and times.
results::PassRecord ModelPass() {
    FreshPasses maker(kPlanSeed);
    results::PassRecord pass = maker.Next();
    // Only a pass with its full number of commands will do: kPasses and kCommands look up step
    // ids, replies and times by position, up to 20, and PostgreSQL gives NULL for a subscript
    // beyond an array's end. The loop has no limit, so the generator must yield such a pass sooner
    // or later.
    while (pass.verdict != results::Verdict::kPass ||
           pass.commands.size() != static_cast<std::size_t>(kPassCommands)) {
        pass = maker.Next();
    }
    return pass;
}

// The ids stay in the text form the server returned, since they are only handed back to it as
// parameters, which the statements cast to integer and integer[].
struct PlanRows {
    std::string planId;
    std::string stepIds;  // integer[] literal, by position
};

// Adds the model's plan and one step row for each of its commands. Nothing is returned unless all
// were added, so a caller never sees a partial list of step ids.
std::optional<PlanRows> InsertPlan(results::ServerConnection& connection,
                                   const results::PassRecord& model) {
    results::Result<results::ServerRows> plan = connection.Run(
        "INSERT INTO brenkor.plan (path, sha256, title, disp_type) VALUES ($1, $2, $3, $4) "
        "RETURNING id",
        {model.plan.path, model.plan.sha256, model.plan.title,
         static_cast<std::int64_t>(model.plan.dispType)},
        "adding the plan");
    if (!plan) {
        Failed(plan.error());
        return std::nullopt;
    }
    PlanRows rows{std::string(plan->Text(0, 0)), {}};
    std::vector<std::string> steps;
    // The order of the commands is what ties a step to its position: PostgreSQL's arrays count
    // from 1, so the command at index 0 is found as element 1 of stepIds. Skipping or sorting
    // steps here would attach replies and failures to the wrong ones.
    for (const results::CommandResult& command : model.commands) {
        results::Result<results::ServerRows> step = connection.Run(
            "INSERT INTO brenkor.step (section, description, command_type, sent, expected) "
            "VALUES ($1, $2, $3, $4, $5) RETURNING id",
            {command.section, command.description, static_cast<std::int64_t>(command.commandType),
             command.sent, command.expected},
            "adding a step");
        if (!step) {
            Failed(step.error());
            return std::nullopt;
        }
        steps.emplace_back(step->Text(0, 0));
    }
    rows.stepIds = ArrayOf(steps);
    return rows;
}

// Writes a name and a value on each line. ReadMark expects the same names in the same order, so
// the two must change together.
bool WriteMark(const std::filesystem::path& folder, const DataSetMark& mark) {
    std::ofstream out(folder / kMarker, std::ios::trunc);
    out << "schema " << mark.schema << "\npasses " << mark.passes << "\nmonth_start "
        << mark.monthStartMs << "\nmonth_end " << mark.monthEndMs << "\n";
    // The flush brings out an error that buffering would hide, such as a full disk; left to the
    // destructor, it would go unnoticed and the mark would count as written.
    return static_cast<bool>(out.flush());
}

// Runs one statement, printing how long it took; false, having said why, on failure.
bool Stage(results::ServerConnection& connection, const char* what, const std::string& sql) {
    Clock::time_point start = Clock::now();
    // Exec gets the whole text without parameters, which lets kMeasured send several statements in
    // one call.
    if (std::optional<results::StoreError> error = connection.Exec(sql, what)) {
        return Failed(*error);
    }
    std::printf("%-40s %8.1f s\n", what, SecondsSince(start));
    // Output to a pipe or a file is buffered in blocks, so without the flush the progress of a
    // long run would show up late.
    std::fflush(stdout);
    return true;
}

// Since each row follows from its g alone, a loop or a retest may cross from one batch to the
// next. On the last socket g = 79 is loop 1 with card number 79, and g = 159 is loop 2, whose card
// is 159 - 80 = 79 again, though the statement reads no earlier row.
bool InsertPasses(results::ServerConnection& connection, std::int64_t passes,
                  const DataSetMark& mark, const PlanRows& plan) {
    Clock::time_point start = Clock::now();
    for (std::int64_t from = 0; from < passes; from += kServerBatch) {
        // The range is half open, as the statement stops at $2 - 1. With batches of 100, 250
        // passes would go in as 0 to 99, 100 to 199 and 200 to 249.
        std::int64_t to = std::min(passes, from + kServerBatch);
        // The statement spreads the starts over the month's length less 60 s and adds under 3 s of
        // jitter. The last pass thus starts at least 57 s before the month's end, and as no pass
        // lasts 12 s, each one also ends within the month.
        results::Result<results::ServerRows> inserted =
            connection.Run(kPasses,
                           {from, to, mark.monthStartMs, mark.monthEndMs - mark.monthStartMs,
                            passes, plan.planId, plan.stepIds},
                           "inserting passes");
        if (!inserted) {
            return Failed(inserted.error());
        }
        std::printf("  passes %lld of %lld, %.1f s\n", static_cast<long long>(to),
                    static_cast<long long>(passes), SecondsSince(start));
        std::fflush(stdout);
    }
    std::printf("%-40s %8.1f s\n", "passes", SecondsSince(start));
    return true;
}

// Needs the passes to be in already, as both statements select from brenkor.pass, and the same
// model that InsertPlan was given, so that replies and step ids agree by position.
bool InsertCommands(results::ServerConnection& connection, const results::PassRecord& model,
                    const PlanRows& plan) {
    Clock::time_point start = Clock::now();
    // The database numbers the passes: kPasses does not fill seq, so the range is read here and
    // not taken to run from 0 to passes - 1.
    results::Result<results::ServerRows> bounds = connection.Run(
        "SELECT min(seq), max(seq) FROM brenkor.pass", {}, "reading the passes' numbers");
    if (!bounds) {
        return Failed(bounds.error());
    }
    std::vector<std::string> replies;
    std::vector<std::string> outcomes;
    std::vector<std::string> elapsed;
    // Three lists in step with each other, one element for each position. The replies go as hex
    // because ArrayOf escapes nothing, and a reply may hold quotes, backslashes or line ends.
    for (const results::CommandResult& command : model.commands) {
        replies.push_back(Hex(command.reply));
        outcomes.push_back(std::to_string(static_cast<int>(command.outcome)));
        elapsed.push_back(std::to_string(command.elapsedMs));
    }
    std::int64_t first = bounds->Int(0, 0);
    std::int64_t last = bounds->Int(0, 1);
    // last is itself a pass's number, while the statements leave out their upper bound, hence <=
    // here. With batches of 100 and numbers 1 to 201, the third batch starts at 201 and holds just
    // that one; < would drop it.
    for (std::int64_t from = first; from <= last; from += kServerBatch) {
        std::int64_t to = from + kServerBatch;
        results::Result<results::ServerRows> commands = connection.Run(
            kCommands,
            {from, to, plan.stepIds, ArrayOf(replies), ArrayOf(outcomes), ArrayOf(elapsed)},
            "inserting commands");
        if (!commands) {
            return Failed(commands.error());
        }
        results::Result<results::ServerRows> attributes =
            connection.Run(kCardAttributes, {from, to}, "inserting card attributes");
        if (!attributes) {
            return Failed(attributes.error());
        }
        std::printf("  commands of the passes up to %lld, %.1f s\n",
                    static_cast<long long>(std::min(to - 1, last)), SecondsSince(start));
        std::fflush(stdout);
    }
    std::printf("%-40s %8.1f s\n", "commands and card attributes", SecondsSince(start));
    return true;
}

}  // namespace

// The number of passes is part of the name, so sets of different sizes get different folders: 5000
// passes lie in server-5000.
std::filesystem::path DataSetFolder(std::int64_t passes) {
    return std::filesystem::path(kRoot) / (kPrefix + std::to_string(passes));
}

// A missing file needs no check of its own: the first extraction fails and gives nullopt, as does
// a file with too few fields.
std::optional<DataSetMark> ReadMark(const std::filesystem::path& folder) {
    std::ifstream in(folder / kMarker);
    DataSetMark mark;
    std::string schema, passes, start, end;
    // The names are compared as well as the numbers read, so a file with the fields in another
    // order is refused and its numbers are not taken for something else.
    if (!(in >> schema >> mark.schema >> passes >> mark.passes >> start >> mark.monthStartMs >>
          end >> mark.monthEndMs) ||
        schema != "schema" || passes != "passes" || start != "month_start" || end != "month_end") {
        return std::nullopt;
    }
    return mark;
}

// A set made under another schema version does not count, even when its number of passes fits;
// neither does a folder without a readable marker.
bool Usable(const std::optional<DataSetMark>& mark, std::int64_t passes) {
    return mark && mark->schema == results::ServerStore::kSchemaVersion && mark->passes == passes;
}

// The lock lasts as long as the descriptor in lock stays open, so the caller must keep that object
// for as long as it uses the data sets. The system releases it when the process ends, however it
// ends.
bool LockDataSets(proc::Fd& lock) {
    std::error_code error;
    std::filesystem::create_directories(kRoot, error);
    // O_CLOEXEC keeps the descriptor out of programs this process starts; a server that inherited
    // it could hold the lock after this run is over.
    lock.Reset(
        ::open((std::filesystem::path(kRoot) / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // LOCK_NB makes a second run give up at once, where it would otherwise wait for the first to
    // finish.
    if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "another run uses the data sets in %s\n", kRoot);
        return false;
    }
    return true;
}

// Meant to be called with the lock held, as it deletes whole folders. It stops at the first one
// that cannot be removed; a root that does not exist has no entries and counts as success.
bool ClearOtherDataSets(const std::filesystem::path& keep) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kRoot, error)) {
        // Paths are compared as written, not by the folder they lead to, so keep should come from
        // DataSetFolder, which joins root and name as the iterator does. Another spelling of the
        // same folder would not match, and the set would be deleted.
        if (entry.path().filename().string().starts_with(kPrefix) && entry.path() != keep &&
            entry.is_directory() && !RemoveDataSet(entry.path())) {
            return false;
        }
    }
    return true;
}

bool RemoveDataSet(const std::filesystem::path& folder) {
    std::error_code error;
    std::uintmax_t removed = std::filesystem::remove_all(folder, error);
    // Checked before the count is used: on an error remove_all returns the largest uintmax_t, not
    // a number of files.
    if (error) {
        std::fprintf(stderr, "cannot remove %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    // A folder that was not there gives 0 and no error, so asking to remove it succeeds without a
    // message.
    if (removed > 0) {
        std::printf("removed the data set in %s\n", folder.c_str());
    }
    return true;
}

// Both calls get the same now_ms, and now() stands still within a statement, so they work on the
// same month even when the clock passes into the next one meanwhile.
bool EmptyCurrentMonth(const proc::PostgresServer& server) {
    proc::ToolRun emptied = server.Sql(
        "SELECT brenkor.drop_month(now_ms), brenkor.make_month(now_ms) "
        "FROM (SELECT (extract(epoch FROM now()) * 1000)::bigint AS now_ms) AS n");
    if (!emptied.exitedZero) {
        std::fprintf(stderr, "emptying the current month: %s\n", emptied.out.c_str());
        return false;
    }
    return true;
}

// Fills the server and returns the mark it wrote, or nullopt after printing the reason. The marker
// goes into the server's SocketDir, so that is the folder ReadMark has to be given later.
std::optional<DataSetMark> Generate(const proc::PostgresServer& server, std::int64_t passes) {
    Clock::time_point start = Clock::now();
    if (std::optional<results::StoreError> error =
            results::ServerStore::InitSchema(server.ConnInfo())) {
        Failed(*error);
        return std::nullopt;
    }
    results::Result<std::unique_ptr<results::ServerConnection>> opened =
        results::ServerConnection::Open(server.ConnInfo());
    if (!opened.ok()) {
        Failed(opened.error());
        return std::nullopt;
    }
    // The settings below last only for their session, so all the statements that follow must use
    // this one connection. The replica role, which needs a privileged user, also keeps ordinary
    // triggers from firing. With synchronous_commit off, a commit does not wait for its log to
    // reach the disk.
    results::ServerConnection& connection = **opened;
    // The rows are consistent by construction: their references go unchecked, row by row,
    // as a restore's would.
    if (std::optional<results::StoreError> error = connection.Exec(
            "SET session_replication_role = replica; SET maintenance_work_mem = '1GB'; "
            "SET work_mem = '256MB'; SET synchronous_commit = off",
            "setting up the session")) {
        Failed(*error);
        return std::nullopt;
    }
    // The month has to be made before any pass goes in. It is the one at offset -1 from now; its
    // start and the start of the current month, which is its end, come back as columns 0 and 1.
    results::Result<results::ServerRows> month = connection.Run(
        "SELECT brenkor.month_start(now_ms, -1), brenkor.month_start(now_ms), "
        "brenkor.make_month(brenkor.month_start(now_ms, -1)) "
        "FROM (SELECT (extract(epoch FROM now()) * 1000)::bigint AS now_ms) AS n",
        {}, "making the month");
    if (!month) {
        Failed(month.error());
        return std::nullopt;
    }
    DataSetMark mark{results::ServerStore::kSchemaVersion, passes, month->Int(0, 0),
                     month->Int(0, 1)};
    // One model serves both InsertPlan and InsertCommands; a second draw could have other commands
    // than the steps just stored.
    results::PassRecord model = ModelPass();
    std::optional<PlanRows> plan = InsertPlan(connection, model);
    if (!plan) {
        return std::nullopt;
    }
    std::printf("%-40s %8.1f s\n", "schema, month and plan", SecondsSince(start));
    std::fflush(stdout);
    // The order matters: commands are selected from the passes, and kMeasured updates rows of
    // brenkor.command. VACUUM ANALYZE comes last, to clear the row versions that update leaves
    // behind and to take statistics of the full tables. It is a stage of its own because
    // PostgreSQL refuses VACUUM inside a transaction, and several statements sent as one text run
    // as one. The first failure skips the rest.
    if (!InsertPasses(connection, passes, mark, *plan) ||
        !InsertCommands(connection, model, *plan) ||
        !Stage(connection, "counts (brenkor.recount)", "SELECT brenkor.recount()") ||
        !Stage(connection, "measurements and their counts", kMeasured) ||
        !Stage(connection, "VACUUM ANALYZE", "VACUUM ANALYZE")) {
        return std::nullopt;
    }
    // Comes after the last stage, so a run that fails or is stopped before this point has written
    // no marker, and its rows are not taken for a complete set.
    if (!WriteMark(server.SocketDir(), mark)) {
        std::fprintf(stderr, "cannot write the marker in %s\n", server.SocketDir().c_str());
        return std::nullopt;
    }
    std::printf("%-40s %8.1f s\n", "generated in all", SecondsSince(start));
    std::fflush(stdout);
    return mark;
}

}  // namespace bench
