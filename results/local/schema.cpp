#include "results/local/schema.h"

#include <iterator>
#include <string>

#include "results/local/sqlite_db.h"

namespace results {
namespace {

// Plan and step texts repeat in every pass: they are kept once and referred to. The pass row
// holds all that listings and statistics read, so they never touch the command rows. The
// card's IMEI is the pass's `card`; its other attributes are card_attribute rows. A reply is
// a BLOB of the exact bytes; a command's outcome is 0 PASS, 1 FAIL, 2 NONE. The command table,
// twenty rows a pass, has no NOT NULL or CHECK constraints: the check of the whole file would
// test them row by row, which made it four times as slow; the store alone writes the rows.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE plan (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    title TEXT NOT NULL,
    disp_type INTEGER NOT NULL,
    UNIQUE (path, sha256, title, disp_type)
);
CREATE TABLE step (
    id INTEGER PRIMARY KEY,
    section TEXT NOT NULL,
    description TEXT NOT NULL,
    command_type INTEGER NOT NULL,
    sent TEXT NOT NULL,
    expected TEXT NOT NULL,
    UNIQUE (section, description, command_type, sent, expected)
);
CREATE TABLE pass (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    station TEXT NOT NULL,
    socket INTEGER NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    plan INTEGER NOT NULL REFERENCES plan,
    loop_index INTEGER,
    loop_total INTEGER,
    card TEXT,
    verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'NONE')),
    reason TEXT,
    failed_step INTEGER REFERENCES step,
    failed_position INTEGER
);
CREATE INDEX pass_by_time ON pass (started_at);
CREATE INDEX pass_by_card ON pass (card, started_at);
CREATE INDEX pass_by_verdict ON pass (verdict, started_at);
CREATE INDEX pass_by_station ON pass (station, started_at);
CREATE TABLE command (
    pass INTEGER REFERENCES pass,
    position INTEGER,
    step INTEGER REFERENCES step,
    reply BLOB,
    outcome INTEGER,
    attempts INTEGER,
    elapsed_ms INTEGER,
    PRIMARY KEY (pass, position)
) WITHOUT ROWID;
CREATE TABLE card_attribute (
    pass INTEGER NOT NULL REFERENCES pass,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (pass, name)
) WITHOUT ROWID;
)sql";

// Which passes the line's server has confirmed, and when (ms since the epoch). A new column of
// NULLs rewrites no row, so a month's file takes it at once; the partial index holds only the
// passes still to be sent, in the order stored, so the forwarder finds them without reading
// the rest.
constexpr const char* kVersion2 = R"sql(
ALTER TABLE pass ADD COLUMN forwarded_at INTEGER;
CREATE INDEX pass_unforwarded ON pass (seq, started_at) WHERE forwarded_at IS NULL;
)sql";

// The passes the line's server refused as they are (it checks what a station does not), when
// (ms since the epoch) and why: set aside, so that the passes after them go on, and sent again
// only when asked (`brenkor_results forward-retry`). Both NULL for every other pass.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE pass ADD COLUMN refused_at INTEGER;
ALTER TABLE pass ADD COLUMN refused_reason TEXT;
)sql";

// The figures of statistics and reports over the whole file, kept as passes are stored and
// removed (pass_tally.h), so that a year's are read from a few thousand rows. They count the
// passes up to seq `through` of tally_state, every pass when it is NULL: a file that had passes
// before this step has them counted in batches in the background (from 0), a new one at once.
// An hour is the start's ms since the epoch divided by 3,600,000, a verdict as in pass; a
// failure counts by its failing step, or by its reason (step 0) when no command failed.
constexpr const char* kVersion4 = R"sql(
CREATE TABLE tally_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    through INTEGER
);
INSERT INTO tally_state (id, through)
    SELECT 1, CASE WHEN EXISTS (SELECT 1 FROM pass) THEN 0 END;
CREATE TABLE tally_hour (
    hour INTEGER,
    station TEXT,
    socket INTEGER,
    verdict TEXT,
    passes INTEGER,
    PRIMARY KEY (hour, station, socket, verdict)
) WITHOUT ROWID;
CREATE TABLE tally_hour_cards (
    hour INTEGER PRIMARY KEY,
    cards INTEGER
);
CREATE TABLE tally_socket_cards (
    station TEXT,
    socket INTEGER,
    cards INTEGER,
    PRIMARY KEY (station, socket)
) WITHOUT ROWID;
CREATE TABLE tally_duration (
    duration_ms INTEGER,
    verdict TEXT,
    passes INTEGER,
    PRIMARY KEY (duration_ms, verdict)
) WITHOUT ROWID;
CREATE TABLE tally_failure (
    step INTEGER,
    reason TEXT,
    passes INTEGER,
    PRIMARY KEY (step, reason)
) WITHOUT ROWID;
CREATE TABLE tally_loop (
    loop_index INTEGER,
    verdict TEXT,
    passes INTEGER,
    PRIMARY KEY (loop_index, verdict)
) WITHOUT ROWID;
CREATE TABLE tally_cards (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    cards INTEGER,
    retested INTEGER,
    judged INTEGER,
    judged_passed INTEGER
);
INSERT INTO tally_cards VALUES (1, 0, 0, 0, 0);
)sql";

// What a command's measuring keys judged of its reply, on the command's row: a number under a
// name against its limits, and an identity the reply had to hold; NULL for a command without
// them. Outcomes as a command's, never 2. New columns of NULLs rewrite no row, so a year's file
// takes them at once. The measurements are counted as the line's server counts them
// (measure_tally.h), by a group of name, limits and unit named by its id, and every measured
// command is counted as it is stored, the file's before having none.
constexpr const char* kVersion5 = R"sql(
ALTER TABLE command ADD COLUMN measure_name TEXT;
ALTER TABLE command ADD COLUMN measure_value REAL;
ALTER TABLE command ADD COLUMN measure_low REAL;
ALTER TABLE command ADD COLUMN measure_high REAL;
ALTER TABLE command ADD COLUMN measure_unit TEXT;
ALTER TABLE command ADD COLUMN measure_outcome INTEGER;
ALTER TABLE command ADD COLUMN measure_reason TEXT;
ALTER TABLE command ADD COLUMN check_kind TEXT;
ALTER TABLE command ADD COLUMN check_value TEXT;
ALTER TABLE command ADD COLUMN check_outcome INTEGER;
ALTER TABLE command ADD COLUMN check_reason TEXT;
CREATE TABLE tally_measure_group (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    low REAL,
    high REAL,
    unit TEXT
);
CREATE INDEX tally_measure_group_by_name ON tally_measure_group (name);
CREATE TABLE tally_measure (
    hour INTEGER,
    station TEXT,
    socket INTEGER,
    measure_group INTEGER,
    valued INTEGER,
    missing INTEGER,
    fails INTEGER,
    sum REAL,
    sum_squares REAL,
    min REAL,
    max REAL,
    range_sum REAL,
    ranges INTEGER,
    first_value REAL,
    first_at INTEGER,
    first_seq INTEGER,
    last_value REAL,
    last_at INTEGER,
    last_seq INTEGER,
    PRIMARY KEY (hour, station, socket, measure_group)
) WITHOUT ROWID;
CREATE TABLE tally_measure_bin (
    hour INTEGER,
    measure_group INTEGER,
    bin INTEGER,
    valued INTEGER,
    PRIMARY KEY (hour, measure_group, bin)
) WITHOUT ROWID;
)sql";

// Step N takes a file from version N to N + 1.
constexpr const char* kSteps[] = {kVersion1, kVersion2, kVersion3, kVersion4, kVersion5};
static_assert(std::size(kSteps) == kStoreSchemaVersion);

// Our tables must not land among another program's.
std::optional<StoreError> CheckEmpty(Database& db) {
    Result<std::int64_t> objects = db.QueryInt("SELECT count(*) FROM sqlite_schema");
    if (!objects) {
        return objects.error();
    }
    if (*objects != 0) {
        return StoreError{StoreError::Kind::kNotADatabase,
                          db.Path() +
                              ": the file is an SQLite database of another program "
                              "(it has tables but no results schema)"};
    }
    return std::nullopt;
}

// One read per table and index, each down its last branch: where the next pass, plan or step
// goes. Each reads a page per level of its tree, a handful whatever the file holds. Fixed
// texts, so that nothing the file says becomes SQL.
struct TreeProbe {
    int sinceVersion;
    const char* sql;
};
constexpr TreeProbe kTreeProbes[] = {
    {1, "SELECT max(id) FROM plan"},
    {1,
     "SELECT path FROM plan ORDER BY path DESC, sha256 DESC, title DESC, disp_type DESC "
     "LIMIT 1"},
    {1, "SELECT max(id) FROM step"},
    {1,
     "SELECT section FROM step ORDER BY section DESC, description DESC, command_type DESC, "
     "sent DESC, expected DESC LIMIT 1"},
    {1, "SELECT max(seq) FROM pass"},
    {1, "SELECT max(id) FROM pass"},
    {1, "SELECT max(started_at) FROM pass INDEXED BY pass_by_time"},
    {1,
     "SELECT card FROM pass INDEXED BY pass_by_card ORDER BY card DESC, started_at DESC "
     "LIMIT 1"},
    {1,
     "SELECT verdict FROM pass INDEXED BY pass_by_verdict ORDER BY verdict DESC, "
     "started_at DESC LIMIT 1"},
    {1,
     "SELECT station FROM pass INDEXED BY pass_by_station ORDER BY station DESC, "
     "started_at DESC LIMIT 1"},
    {1, "SELECT max(pass) FROM command"},
    {1, "SELECT max(pass) FROM card_attribute"},
    {2,
     "SELECT seq FROM pass INDEXED BY pass_unforwarded WHERE forwarded_at IS NULL "
     "ORDER BY seq DESC LIMIT 1"},
    {4, "SELECT through FROM tally_state"},
    {4,
     "SELECT hour FROM tally_hour ORDER BY hour DESC, station DESC, socket DESC, verdict DESC "
     "LIMIT 1"},
    {4, "SELECT max(hour) FROM tally_hour_cards"},
    {4, "SELECT station FROM tally_socket_cards ORDER BY station DESC, socket DESC LIMIT 1"},
    {4, "SELECT max(duration_ms) FROM tally_duration"},
    {4, "SELECT max(step) FROM tally_failure"},
    {4, "SELECT max(loop_index) FROM tally_loop"},
    {4, "SELECT cards FROM tally_cards"},
    {5, "SELECT max(id) FROM tally_measure_group"},
    {5,
     "SELECT name FROM tally_measure_group INDEXED BY tally_measure_group_by_name "
     "ORDER BY name DESC LIMIT 1"},
    {5,
     "SELECT hour FROM tally_measure ORDER BY hour DESC, station DESC, socket DESC, "
     "measure_group DESC LIMIT 1"},
    {5,
     "SELECT hour FROM tally_measure_bin ORDER BY hour DESC, measure_group DESC, bin DESC "
     "LIMIT 1"},
};

}  // namespace

std::optional<StoreError> ReadWhereNewRowsGo(Database& db, int version) {
    for (const TreeProbe& probe : kTreeProbes) {
        if (probe.sinceVersion > version) {
            continue;
        }
        if (Result<std::string> read = db.QueryText(probe.sql); !read) {
            return read.error();
        }
    }
    return std::nullopt;
}

Result<int> SchemaVersion(Database& db) {
    Result<std::int64_t> version = db.QueryInt("PRAGMA user_version");
    if (!version) {
        return version.error();
    }
    return static_cast<int>(*version);
}

std::optional<StoreError> MigrateSchema(Database& db) {
    for (int from = 0; from < kStoreSchemaVersion; ++from) {
        std::optional<StoreError> error =
            db.InWriteTransaction([&db, from]() -> std::optional<StoreError> {
                Result<int> version = SchemaVersion(db);
                if (!version) {
                    return version.error();
                }
                if (*version != from) {
                    return std::nullopt;
                }
                if (from == 0) {
                    if (std::optional<StoreError> error = CheckEmpty(db)) {
                        return error;
                    }
                }
                std::string doing = "bringing the schema to version " + std::to_string(from + 1);
                if (std::optional<StoreError> error = db.Exec(kSteps[from], doing)) {
                    return error;
                }
                std::string setVersion = "PRAGMA user_version = " + std::to_string(from + 1);
                return db.Exec(setVersion.c_str(), doing);
            });
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

}  // namespace results
