#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/common/store_error.h"

// A thin layer over libpq's C API: a connection, statements with bound parameters, their rows,
// transactions and cursors, and the server's SQLSTATE codes as the store's error kinds. Users
// of it never see a libpq type.
struct pg_conn;
struct pg_result;

namespace results {

// One parameter of a statement: text, the exact bytes of a bytea, or NULL.
struct SqlParam {
    SqlParam(std::int64_t number) : value(std::to_string(number)) {}
    SqlParam(std::string_view text) : value(std::string(text)) {}
    SqlParam(const std::string& text) : value(text) {}
    SqlParam(const char* text) : value(std::string(text)) {}
    SqlParam(std::optional<std::string> text) : value(std::move(text)) {}
    SqlParam(std::optional<std::int64_t> number) {
        if (number) {
            value = std::to_string(*number);
        }
    }
    static SqlParam Bytes(std::string_view bytes) {
        SqlParam param(bytes);
        param.binary = true;
        return param;
    }

    std::optional<std::string> value;
    bool binary = false;
};

// The rows of one statement, columns as text. Rows and columns count from 0.
class ServerRows {
public:
    explicit ServerRows(pg_result* result);
    ServerRows(ServerRows&&) noexcept = default;
    ServerRows& operator=(ServerRows&&) noexcept = default;
    ~ServerRows();

    int Count() const;
    // How many rows an INSERT, UPDATE or DELETE touched.
    std::int64_t Changed() const;
    bool IsNull(int row, int column) const;
    // Valid while these rows live.
    std::string_view Text(int row, int column) const;
    std::optional<std::string_view> OptionalText(int row, int column) const;
    std::optional<std::string> OptionalString(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    // A double precision column; nullopt for NULL.
    std::optional<double> OptionalReal(int row, int column) const;
    // A bytea column's bytes.
    std::string Bytes(int row, int column) const;

private:
    friend class ServerConnection;

    // Whether the statement ran: a command, or rows.
    bool Succeeded() const;

    struct Clear {
        void operator()(pg_result* result) const;
    };

    std::unique_ptr<pg_result, Clear> m_result;
};

// One row of ServerRows, read as a row of the local store's statements is (see pass_rows.h).
class ServerRow {
public:
    ServerRow(const ServerRows& rows, int row) : m_rows(rows), m_row(row) {}

    bool IsNull(int column) const { return m_rows.IsNull(m_row, column); }
    std::int64_t Int(int column) const { return m_rows.Int(m_row, column); }
    std::string Text(int column) const { return std::string(m_rows.Text(m_row, column)); }
    std::optional<std::string_view> TextView(int column) const {
        return m_rows.OptionalText(m_row, column);
    }
    std::optional<std::string> OptionalText(int column) const {
        return m_rows.OptionalString(m_row, column);
    }
    std::optional<double> OptionalReal(int column) const {
        return m_rows.OptionalReal(m_row, column);
    }
    std::string Blob(int column) const { return m_rows.Bytes(m_row, column); }

private:
    const ServerRows& m_rows;
    int m_row;
};

// One connection to the server; not shared between threads.
class ServerConnection {
public:
    enum class End { kCommit, kRollBack };

    // Connects with the connection string or URI as libpq reads it, so passwords come only
    // from libpq's own sources. A server that gives no answer is kUnreachable; one that
    // answers but turns the login away is kRefused. The session looks names up in pg_catalog
    // only, so that nothing another login made can stand in for a built-in function or type.
    static Result<std::unique_ptr<ServerConnection>> Open(const std::string& conninfo);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    ~ServerConnection();

    // The server as messages name it: the connection string without its secrets.
    const std::string& Server() const { return m_server; }

    // Over TCP without encryption: anyone on the network between can read what is sent.
    bool InTheClear() const;

    Result<ServerRows> Run(std::string_view sql, const std::vector<SqlParam>& params,
                           std::string_view doing);
    // One or more statements without parameters, whose rows are not wanted.
    std::optional<StoreError> Exec(const std::string& sql, std::string_view doing);

    // A connection lost since the last use is made again; nothing when it is up.
    std::optional<StoreError> Reconnect();

    // How many times this connection has sent the server something and waited for its answer.
    std::int64_t RoundTrips() const { return m_roundTrips; }

    // Runs body between `begin` (a BEGIN statement) and COMMIT, or ROLLBACK when body fails or
    // asks for it. A connection lost since the last use is made again first.
    std::optional<StoreError> InTransaction(const char* begin,
                                            const std::function<Result<End>()>& body);

    // Inside a transaction: the rows of a query, batchRows at a time through a cursor, so a
    // month of rows never sits in memory at once. onBatch returns false to stop. Not nested.
    std::optional<StoreError> ForEachBatch(
        std::string_view sql, const std::vector<SqlParam>& params, int batchRows,
        std::string_view doing, const std::function<Result<bool>(const ServerRows&)>& onBatch);

private:
    ServerConnection(pg_conn* connection, std::string server, std::vector<std::string> secrets,
                     std::vector<std::string> keywords, std::vector<std::string> values);
    // Names resolve in pg_catalog first, whatever the server or login set; no JIT.
    std::optional<StoreError> SetUpSession();
    StoreError ConnectError(std::string_view doing) const;
    StoreError StatementError(const pg_result* result, std::string_view doing) const;

    pg_conn* m_connection;
    std::string m_server;
    std::vector<std::string> m_secrets;  // taken out of every message
    // What the connection was made with, to ask whether the server answers at all.
    std::vector<std::string> m_keywords;
    std::vector<std::string> m_values;
    std::int64_t m_roundTrips = 0;
};

}  // namespace results
