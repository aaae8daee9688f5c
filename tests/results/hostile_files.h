#pragma once

// What a member of the shared folder's group may leave under the name of a results file, and
// a damaged results database of ours, for the tests of the store, the writer and the station.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "results/local/result_store.h"
#include "tests/results/sample_passes.h"

namespace hostile {

enum class Plant {
    kLinkToOutside,        // a symbolic link to another user's file
    kLinkToDevNull,        // a symbolic link to /dev/null
    kDanglingLink,         // a symbolic link to a name not yet taken
    kNamedPipe,            // a FIFO: opening it for reading would wait for a writer for ever
    kFolder,               // a directory
    kOtherDatabase,        // another program's SQLite database
    kMarkedOtherDatabase,  // another program's SQLite database with its application id
    kNotSqlite,            // a text file
};

// The outside file a link points to; what it holds must never change.
inline constexpr const char* kOutsideText = "export PATH=$HOME/bin:$PATH\n";

// Makes the thing at path; outside is a regular file elsewhere, holding kOutsideText.
inline bool PlantAt(Plant plant, const std::string& path, const std::string& outside) {
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << kOutsideText;
    switch (plant) {
        case Plant::kLinkToOutside:
            return ::symlink(outside.c_str(), path.c_str()) == 0;
        case Plant::kLinkToDevNull:
            return ::symlink("/dev/null", path.c_str()) == 0;
        case Plant::kDanglingLink:
            return ::symlink((outside + ".new").c_str(), path.c_str()) == 0;
        case Plant::kNamedPipe:
            return ::mkfifo(path.c_str(), 0666) == 0;
        case Plant::kFolder:
            return ::mkdir(path.c_str(), 0777) == 0;
        case Plant::kOtherDatabase:
        case Plant::kMarkedOtherDatabase: {
            sqlite3* db = nullptr;
            bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db,
                                     plant == Plant::kOtherDatabase
                                         ? "CREATE TABLE contacts (name TEXT)"
                                         : "PRAGMA application_id = 1234; CREATE TABLE contacts "
                                           "(name TEXT)",
                                     nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(db);
            return made;
        }
        case Plant::kNotSqlite:
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << "[Setting]\r\nTITLE=EC122\r\n"
                << std::string(2000, '#');
            return true;
    }
    return false;
}

inline const char* NameOf(Plant plant) {
    switch (plant) {
        case Plant::kLinkToOutside:
            return "LinkToAnotherUsersFile";
        case Plant::kLinkToDevNull:
            return "LinkToDevNull";
        case Plant::kDanglingLink:
            return "LinkToAFreeName";
        case Plant::kNamedPipe:
            return "NamedPipe";
        case Plant::kFolder:
            return "Folder";
        case Plant::kOtherDatabase:
            return "AnotherProgramsDatabase";
        case Plant::kMarkedOtherDatabase:
            return "AnotherProgramsMarkedDatabase";
        case Plant::kNotSqlite:
            return "TextFile";
    }
    return "?";
}

// What stays at path: the link's target, the file's bytes, or its kind; compared before and
// after, so that anything written, replaced or moved shows.
inline std::string Snapshot(const std::string& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    switch (status.type()) {
        case std::filesystem::file_type::symlink:
            return "link to " + std::filesystem::read_symlink(path, error).string();
        case std::filesystem::file_type::regular: {
            std::ifstream in(path, std::ios::binary);
            return "file " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        case std::filesystem::file_type::not_found:
            return "nothing";
        default:
            return "kind " + std::to_string(static_cast<int>(status.type()));
    }
}

// A closed results database of ours whose pages after the first, where its header and our
// application id are, hold garbage: damaged, and plainly ours.
inline bool MakeDamagedDatabase(const std::string& path) {
    {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
        if (!store || store->Insert(samples::WholePass(1))) {
            return false;
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t kPage = 4096;
    if (bytes.size() <= kPage) {
        return false;
    }
    for (std::size_t at = kPage; at < bytes.size(); ++at) {
        bytes[at] = static_cast<char>(at * 7 % 251);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

}  // namespace hostile
