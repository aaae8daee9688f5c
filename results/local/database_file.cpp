/*
 * Decides in two steps whether a file may be used as this station's results database.
 * LookAtDatabaseFile reads the raw header before SQLite touches the file; CheckOurDatabase then
 * asks SQLite, and turns to that earlier look only when a query fails, to tell our damaged file
 * from a foreign one. MarkOurDatabase writes the application id, after which the check is settled
 * by its first query.
 */
#include "results/local/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/shared_file.h"
#include "results/local/file_error.h"
#include "results/local/sqlite_db.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

// SQLite's files beside a database, which it opens by name.
constexpr const char* kSqliteCompanions[] = {"-wal", "-shm", "-journal"};

constexpr char kSqliteMagic[] = "SQLite format 3";  // with its NUL: the header's first 16 bytes
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kApplicationIdAt = 68;

StoreError NotOurs(const std::string& path, const std::string& what) {
    return {Kind::kNotADatabase, path + ": " + what +
                                     ", not a results database of this station; it was left "
                                     "as it is (give the station another file, or move it away)"};
}

// Up to the header's size from the start of fd.
std::string HeaderOf(int fd) {
    std::string header(kHeaderSize, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it goes on until all 100 are in or the file
    // ends; a file of 40 bytes gives a string of 40.
    while (got < header.size()) {
        ssize_t read =
            ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    header.resize(got);
    return header;
}

// The caller makes sure that at + 4 bytes are there. The bytes 42 52 4B 52 grow to 0x42, 0x4252,
// 0x42524B and 0x42524B52. Without the unsigned char cast a byte from 0x80 up could be
// sign-extended and spoil the bits above it.
std::int32_t BigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return static_cast<std::int32_t>(value);
}

std::string Hex32(std::int64_t value) {
    char text[16];
    // The id is a signed 32-bit number widened to 64; the mask drops the extended sign, so -1
    // shows as 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value & 0xFFFFFFFF));
    return text;
}

// A query SQLite could not answer: damage in a file that says it is ours, else a file we
// cannot tell as ours.
StoreError Unreadable(const Database& db, const DatabaseFileLook& look, const StoreError& error) {
    // Other kinds of error say nothing about whose file it is, so they go back unchanged.
    if (error.kind != Kind::kCorrupt && error.kind != Kind::kNotADatabase) {
        return error;
    }
    // The id comes from the raw header, so it is known even when SQLite can read nothing.
    if (look.applicationId == kResultsApplicationId) {
        return {Kind::kCorrupt, error.message};
    }
    return NotOurs(db.Path(), "an SQLite file that cannot be read (" + error.message +
                                  ") and whose header does not name it as one");
}

// CheckOurDatabase within one read transaction.
std::optional<StoreError> CheckOurSnapshot(Database& db, const DatabaseFileLook& look) {
    // The id settles it where there is one: ours is accepted, another one refused. Only 0, the
    // value of a file nobody marked, leads on to the schema version and the tables.
    Result<std::int64_t> id = db.QueryInt("PRAGMA application_id");
    if (!id) {
        return Unreadable(db, look, id.error());
    }
    if (*id == kResultsApplicationId) {
        return std::nullopt;
    }
    if (*id != 0) {
        return NotOurs(db.Path(),
                       "an SQLite database of another program (application id " + Hex32(*id) + ")");
    }
    Result<std::int64_t> version = db.QueryInt("PRAGMA user_version");
    if (!version) {
        return Unreadable(db, look, version.error());
    }
    // group_concat over no rows gives NULL, which coalesce turns into an empty text, so that a
    // file without tables is told by tables->empty().
    Result<std::string> tables = db.QueryText(
        "SELECT coalesce(group_concat(name, ', '), '') FROM "
        "(SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name)");
    if (!tables) {
        return Unreadable(db, look, tables.error());
    }
    // Both must hold: a file with no tables but schema version 3 goes on, counts 0 of our tables
    // and is refused.
    if (tables->empty() && *version == 0) {
        return std::nullopt;  // not set up yet: ours, as it holds nothing
    }
    Result<std::int64_t> ourTables = db.QueryInt(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('pass', "
        "'command', 'plan')");
    if (!ourTables) {
        return Unreadable(db, look, ourTables.error());
    }
    // The count is 3 only when all three names are there; further tables do no harm. The same
    // three with schema version 0 are refused.
    if (*ourTables == 3 && *version >= 1) {
        return std::nullopt;  // made before files were marked
    }
    return NotOurs(db.Path(), "an SQLite database of another program (tables: " +
                                  (tables->empty() ? std::string("none") : *tables) +
                                  "; schema version " + std::to_string(*version) + ")");
}

}  // namespace

Result<DatabaseFileLook> LookAtDatabaseFile(const std::string& path, bool forWriting,
                                            bool madeNow) {
    for (const char* companion : kSqliteCompanions) {
        std::string name = path + companion;
        if (!platform::NotRegularKind(name).empty()) {
            // No system call failed here, so the error code is supplied by hand.
            return FileError(name, std::make_error_code(std::errc::invalid_argument),
                             "opening the database");
        }
    }
    int fd = -1;
    if (std::error_code error = platform::OpenSharedFile(path, O_RDONLY, fd)) {
        return FileError(path, error, "opening the database");
    }
    struct stat info {};
    std::string header;
    if (::fstat(fd, &info) == 0) {
        header = HeaderOf(fd);
    }
    ::close(fd);
    DatabaseFileLook look;
    look.empty = header.empty();
    if (look.empty) {
        // What a creation cut short leaves, ours to set up; another user's empty file is not.
        if (forWriting && !madeNow && info.st_uid != ::geteuid()) {
            return NotOurs(path, "an empty file of another user (user id " +
                                     std::to_string(info.st_uid) +
                                     ") that this station did "
                                     "not make");
        }
        return look;
    }
    // The length is tested first, so that memcmp does not read past the end of a short header.
    if (header.size() < sizeof kSqliteMagic ||
        std::memcmp(header.data(), kSqliteMagic, sizeof kSqliteMagic) != 0) {
        return NotOurs(path, "not an SQLite file");
    }
    // The id takes bytes 68 to 71, so 72 are needed. A header cut off before that keeps id 0 and
    // is not taken as naming the file ours.
    if (header.size() >= kApplicationIdAt + 4) {
        look.applicationId = BigEndian32(header, kApplicationIdAt);
    }
    return look;
}

std::optional<StoreError> CheckOurDatabase(Database& db, const DatabaseFileLook& look) {
    // One snapshot: another station may be setting the file up meanwhile, and its tables must
    // not be seen with the schema version from before them.
    if (std::optional<StoreError> failed = db.Exec("BEGIN", "looking at the file")) {
        return failed;
    }
    std::optional<StoreError> notOurs = CheckOurSnapshot(db, look);
    // Ends the transaction whatever the verdict, so the connection is not left inside it. It only
    // read, so the verdict stands whatever COMMIT returns.
    db.Exec("COMMIT", "looking at the file");
    return notOurs;
}

std::optional<StoreError> MarkOurDatabase(Database& db) {
    // Call this only for a file that CheckOurDatabase accepted: an id other than ours is
    // overwritten here without a question. Reading first spares a file already marked the write
    // transaction.
    Result<std::int64_t> id = db.QueryInt("PRAGMA application_id");
    if (!id) {
        return id.error();
    }
    if (*id == kResultsApplicationId) {
        return std::nullopt;
    }
    const std::string mark = "PRAGMA application_id = " + std::to_string(kResultsApplicationId);
    return db.InWriteTransaction(
        [&db, &mark] { return db.Exec(mark.c_str(), "marking the file as a results database"); });
}

}  // namespace results
