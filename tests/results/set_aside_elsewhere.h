#pragma once

// The shared database damaged, and another socket's station setting it aside, as it does
// with one it found damaged, while the code under test holds the file open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "results/common/pass_record.h"
#include "results/local/database_lock.h"
#include "results/local/result_store.h"
#include "results/local/set_aside.h"

namespace samples {

// Under the exclusive lock, renames the file and its -wal and -shm as a set-aside does; then
// makes the new file at the path and stores passes in it. The name the file went to; empty,
// with a failure, when a step failed.
inline std::string SetAsideElsewhere(const std::string& path,
                                     const std::vector<results::PassRecord>& intoNewFile) {
    std::string name;
    {
        results::Result<results::DatabaseLock> lock =
            results::DatabaseLock::Take(path, results::DatabaseLock::Mode::kExclusive, {});
        if (!lock) {
            ADD_FAILURE() << lock.error().message;
            return {};
        }
        results::Result<std::string> setAside = results::SetAsideDatabase(path);
        if (!setAside) {
            ADD_FAILURE() << setAside.error().message;
            return {};
        }
        name = *setAside;
    }
    results::Result<results::ResultStore> fresh = results::ResultStore::OpenForWriting(path);
    if (!fresh) {
        ADD_FAILURE() << fresh.error().message;
        return {};
    }
    for (const results::PassRecord& pass : intoNewFile) {
        if (std::optional<results::StoreError> error = fresh->Insert(pass)) {
            ADD_FAILURE() << error->message;
        }
    }
    return name;
}

// The page of a table or index of a closed database that query (with the tree's name as ?1)
// names, and the file's page size; zeros when there is none.
inline std::pair<std::int64_t, std::int64_t> PageOfTree(const std::string& path,
                                                        const std::string& tree,
                                                        const char* query) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::pair<std::int64_t, std::int64_t> found{0, 0};
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, tree.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            found = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return found;
}

// Spoils a page of a closed database, as a bad sector would. Empty when done, else why not.
inline std::string SpoilPage(const std::string& path, std::pair<std::int64_t, std::int64_t> page,
                             const std::string& tree) {
    auto [number, pageSize] = page;
    if (number < 2 || pageSize <= 0) {
        return "no such page of " + tree + " in " + path;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((number - 1) * pageSize);
    const std::string garbage(16, '\xEE');  // no page type has this byte
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return file ? "" : "cannot write " + path;
}

// Spoils the first page of a table or index of a closed database: the file's check finds it,
// and a read of that table fails.
inline std::string DamageTree(const std::string& path, const std::string& tree) {
    return SpoilPage(path,
                     PageOfTree(path, tree,
                                "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                "FROM sqlite_schema WHERE name = ?1"),
                     tree);
}

// Spoils the first leaf of a table or index of a closed database that has more than one level:
// far from where new rows go, so only a check of the whole file meets it.
inline std::string DamageFirstLeaf(const std::string& path, const std::string& tree) {
    return SpoilPage(path,
                     PageOfTree(path, tree,
                                "SELECT pageno, (SELECT page_size FROM pragma_page_size) "
                                "FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' AND "
                                "path != '/' ORDER BY path LIMIT 1"),
                     tree);
}

}  // namespace samples
