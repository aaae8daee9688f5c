/*
 * Talks to the results server through libpq and turns its failures into StoreErrors whose kind
 * tells the caller what went wrong. Open reads the connection string, connects and sets up the
 * session; InTransaction then mends a lost connection, begins, and runs a body that works through
 * Run, Exec and ForEachBatch. Results are held by ServerRows, which frees them. A failed statement
 * goes through StatementError and CauseOf, a failed connection through ConnectError, and both hide
 * the connection string's secrets in the server's words. The keywords and values of Open are kept,
 * as ConnectError needs them again.
 */
#include "results/server/pg_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <utility>

#include "results/server/server_config.h"

namespace results {
namespace {

using Kind = StoreError::Kind;

// One fixed name, so a connection can have one ForEachBatch under way at a time: a second DECLARE
// in the same transaction would fail on the name.
constexpr const char* kCursor = "batch_rows";

struct Cause {
    Kind kind;
    const char* words;
};

// Maps an SQLSTATE to a kind, by its first two characters where the whole class means the same to
// a caller and by the full code where it does not. A deadlock, 40P01, gives kBusy by its class; a
// lock not granted, 55P03, gives kBusy by its code, without taking the rest of class 55 along. An
// empty state falls through to kOther.
Cause CauseOf(std::string_view state) {
    if (state.starts_with("28")) {
        return {Kind::kRefused, "the server refused the login"};
    }
    if (state == "42501") {
        return {Kind::kRefused, "the login's role lacks the right"};
    }
    if (state == "42P01") {
        return {Kind::kSchemaMissing,
                "the server has no results schema yet (run `brenkor_results server-init`)"};
    }
    // No schema brenkor, or none of its functions: a server older than its program.
    if (state == "3F000" || state == "42883") {
        return {Kind::kSchemaMissing,
                "the server lacks the results schema or a part of it (run `brenkor_results "
                "server-init`)"};
    }
    if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03") {
        return {Kind::kUnreachable, "the server went away"};
    }
    if (state == "53100") {
        return {Kind::kFull, "the server's disk is full"};
    }
    if (state.starts_with("40") || state == "55P03") {
        return {Kind::kBusy, "the server gave way to another transaction"};
    }
    if (state == "25006") {
        return {Kind::kReadOnly, "the server only reads (a standby)"};
    }
    if (state.starts_with("22") || state.starts_with("23")) {
        return {Kind::kBadInput, "the record does not fit the server's tables"};
    }
    if (state == "54000") {
        // A value too long for an index: sent again it fails again, like any bad record.
        return {Kind::kBadInput, "a value of the record is too long for the server's index"};
    }
    return {Kind::kOther, "the server reported an error"};
}

// libpq's messages run over several lines; a message of ours is one.
std::string OneLine(std::string_view text) {
    std::string line;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // A run of blanks is only remembered here and written as one space before the next
            // visible character, so blanks at either end vanish: "FATAL:  no\n" becomes "FATAL:
            // no".
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += c;
    }
    return line;
}

// The message reads `server: words (doing: detail)`, or `server: words (doing)` without a detail.
// The detail is taken as it is, so callers hide secrets in it first.
StoreError Error(const std::string& server, Cause cause, std::string_view doing,
                 std::string_view detail) {
    std::string message = server + ": " + cause.words + " (" + std::string(doing);
    if (!detail.empty()) {
        message += ": " + OneLine(detail);
    }
    return {cause.kind, message + ")"};
}

bool Has(const PQconninfoOption* options, std::string_view keyword) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // The parsed array lists every option libpq knows; one that the string did not set has a
        // null value.
        if (option->val != nullptr && keyword == option->keyword) {
            return true;
        }
    }
    return false;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Without a time-out a connection to a host that vanished waits minutes for TCP to give up,
// and the forwarder's thread cannot end meanwhile. These apply only where neither the string,
// the environment nor a service file says otherwise.
void AddNetworkDefaults(const PQconninfoOption* given, std::vector<std::string>& keywords,
                        std::vector<std::string>& values) {
    // A service file may set any of these, and libpq lets a passed parameter win over the file, so
    // none is passed when a service is named.
    if (Has(given, "service") || IsSet("PGSERVICE")) {
        return;
    }
    // libpq takes tcp_user_timeout in milliseconds and the other times in seconds: 30000 is 30 s,
    // beside 10 s to connect.
    const std::pair<const char*, const char*> defaults[] = {
        {"connect_timeout", "10"}, {"keepalives_idle", "20"},     {"keepalives_interval", "5"},
        {"keepalives_count", "3"}, {"tcp_user_timeout", "30000"},
    };
    for (const auto& [keyword, value] : defaults) {
        if (Has(given, keyword) ||
            (std::string_view(keyword) == "connect_timeout" && IsSet("PGCONNECT_TIMEOUT"))) {
            continue;
        }
        keywords.emplace_back(keyword);
        values.emplace_back(value);
    }
}

// The pointers borrow from `texts`, which must outlive them unchanged. The closing null is how
// libpq finds the end of the keywords.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// ---- ServerRows ----------------------------------------------------------------------------

void ServerRows::Clear::operator()(pg_result* result) const {
    PQclear(result);
}

ServerRows::ServerRows(pg_result* result) : m_result(result) {}
ServerRows::~ServerRows() = default;

// A null result, which libpq gives when it is out of memory, has the status of a fatal error and
// so counts as failed.
bool ServerRows::Succeeded() const {
    ExecStatusType status = PQresultStatus(m_result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int ServerRows::Count() const {
    return PQntuples(m_result.get());
}

std::int64_t ServerRows::Changed() const {
    // The text is empty for a command that counts no rows, and the count then stays 0.
    std::string_view text = PQcmdTuples(m_result.get());
    std::int64_t count = 0;
    std::from_chars(text.data(), text.data() + text.size(), count);
    return count;
}

bool ServerRows::IsNull(int row, int column) const {
    return PQgetisnull(m_result.get(), row, column) != 0;
}

// The view points into the result and ends with it. SQL NULL reads as an empty text here, so where
// the two differ IsNull has to be asked first.
std::string_view ServerRows::Text(int row, int column) const {
    return {PQgetvalue(m_result.get(), row, column),
            static_cast<std::size_t>(PQgetlength(m_result.get(), row, column))};
}

std::optional<std::string_view> ServerRows::OptionalText(int row, int column) const {
    if (IsNull(row, column)) {
        return std::nullopt;
    }
    return Text(row, column);
}

std::optional<std::string> ServerRows::OptionalString(int row, int column) const {
    if (IsNull(row, column)) {
        return std::nullopt;
    }
    return std::string(Text(row, column));
}

// What does not parse as a number, NULL included, gives 0, and parsing stops at the first
// character that does not fit: "2.5" gives 2.
std::int64_t ServerRows::Int(int row, int column) const {
    std::string_view text = Text(row, column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<double> ServerRows::OptionalReal(int row, int column) const {
    if (IsNull(row, column)) {
        return std::nullopt;
    }
    std::string_view text = Text(row, column);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Run asks for results as text, so a bytea arrives escaped and is decoded into a buffer of
// libpq's, which is copied and given back. The length comes from the decoder, so zero bytes inside
// are kept.
std::string ServerRows::Bytes(int row, int column) const {
    std::size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(m_result.get(), row, column)), &length);
    if (bytes == nullptr) {
        return {};
    }
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return copy;
}

// ---- ServerConnection ----------------------------------------------------------------------

ServerConnection::ServerConnection(pg_conn* connection, std::string server,
                                   std::vector<std::string> secrets,
                                   std::vector<std::string> keywords,
                                   std::vector<std::string> values)
    : m_connection(connection),
      m_server(std::move(server)),
      m_secrets(std::move(secrets)),
      m_keywords(std::move(keywords)),
      m_values(std::move(values)) {}

ServerConnection::~ServerConnection() {
    PQfinish(m_connection);
}

Result<std::unique_ptr<ServerConnection>> ServerConnection::Open(const std::string& conninfo) {
    std::string server = WithoutPassword(conninfo);
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> given(
        PQconninfoParse(conninfo.c_str(), &parseError), &PQconninfoFree);
    if (given == nullptr) {
        // libpq's message may quote a piece of the string, which may be the password.
        PQfreemem(parseError);
        return StoreError{Kind::kBadInput,
                          "the results server's connection string cannot be read (it is "
                          "neither key=value pairs nor a postgresql:// URI)"};
    }

    // The given string is expanded where `dbname` stands: what it says overrides the defaults
    // before it, and the encoding after it holds whatever it says, as every text we send and
    // read is UTF-8.
    std::vector<std::string> keywords = {"fallback_application_name"};
    std::vector<std::string> values = {"brenkor_test"};
    AddNetworkDefaults(given.get(), keywords, values);
    keywords.insert(keywords.end(), {"dbname", "client_encoding"});
    values.insert(values.end(), {conninfo, "UTF8"});

    std::vector<const char*> keywordPointers = Pointers(keywords);
    std::vector<const char*> valuePointers = Pointers(values);
    // The connection gets its owner before its status is looked at, so each return below closes
    // it; libpq wants even a failed one finished. Moving the vectors in the same call leaves their
    // strings where they are, so the pointers made above stay valid.
    std::unique_ptr<ServerConnection> connection(new ServerConnection(
        PQconnectdbParams(keywordPointers.data(), valuePointers.data(), 1), std::move(server),
        SecretTexts(conninfo), std::move(keywords), std::move(values)));
    if (connection->m_connection == nullptr) {
        return StoreError{Kind::kOther, connection->m_server + ": out of memory connecting"};
    }
    if (PQstatus(connection->m_connection) != CONNECTION_OK) {
        return connection->ConnectError("connecting");
    }
    if (std::optional<StoreError> error = connection->SetUpSession()) {
        return *error;
    }
    return connection;
}

// Open and Reconnect both call this, as a reset connection is a new session with the server's own
// settings. The `false` makes the settings last for the session, not just the transaction. With
// this search path a table of the results needs its schema in front of its name.
std::optional<StoreError> ServerConnection::SetUpSession() {
    // Without JIT: the queries here read few rows of large tables, which the planner's costs
    // overrate, and compiling one took longer than a report's every reading of the counts.
    Result<ServerRows> set =
        Run("SELECT pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', false), "
            "pg_catalog.set_config('jit', 'off', false)",
            {}, "connecting");
    return set ? std::nullopt : std::optional(set.error());
}

// True for a network host without TLS, `localhost` included; a Unix socket or an unknown host
// gives false.
bool ServerConnection::InTheClear() const {
    if (PQsslInUse(m_connection) != 0) {
        return false;
    }
    // libpq names a Unix socket by its folder (or an abstract name after `@`).
    const char* host = PQhost(m_connection);
    return host != nullptr && *host != '\0' && *host != '/' && *host != '@';
}

StoreError ServerConnection::ConnectError(std::string_view doing) const {
    // The server may quote what it was given, a database name that holds a URI for one.
    std::string detail = HideSecrets(PQerrorMessage(m_connection), m_secrets);
    if (PQconnectionNeedsPassword(m_connection) != 0) {
        return Error(m_server,
                     {Kind::kRefused,
                      "the server asks for a password and none was found (~/.pgpass, "
                      "PGPASSFILE or a service file give it)"},
                     doing, detail);
    }
    // Whether the server answered at all tells a refused login from a server out of reach.
    std::vector<const char*> keywords = Pointers(m_keywords);
    std::vector<const char*> values = Pointers(m_values);
    // The ping needs no valid login: an answer of PQPING_OK means the server takes connections and
    // it was this login that failed. It contacts the server anew, so it may wait a second time.
    switch (PQpingParams(keywords.data(), values.data(), 1)) {
        case PQPING_OK:
            return Error(m_server, {Kind::kRefused, "the server refused the login"}, doing, detail);
        case PQPING_REJECT:
            return Error(m_server,
                         {Kind::kUnreachable, "the server is starting up or shutting down"}, doing,
                         detail);
        case PQPING_NO_ATTEMPT:
            return Error(m_server, {Kind::kBadInput, "the connection string is not usable"}, doing,
                         detail);
        case PQPING_NO_RESPONSE:
            break;
    }
    return Error(m_server, {Kind::kUnreachable, "the server cannot be reached"}, doing, detail);
}

StoreError ServerConnection::StatementError(const pg_result* result, std::string_view doing) const {
    // Looked at first, since a result made by libpq on a lost connection may carry no SQLSTATE and
    // would end up as kOther.
    if (PQstatus(m_connection) != CONNECTION_OK) {
        return Error(m_server, {Kind::kUnreachable, "the connection to the server was lost"}, doing,
                     HideSecrets(PQerrorMessage(m_connection), m_secrets));
    }
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // The primary message is preferred because it leaves out the server's DETAIL, which can quote
    // the values of a row.
    return Error(
        m_server, CauseOf(state != nullptr ? state : ""), doing,
        HideSecrets(primary != nullptr ? primary : PQerrorMessage(m_connection), m_secrets));
}

Result<ServerRows> ServerConnection::Run(std::string_view sql, const std::vector<SqlParam>& params,
                                         std::string_view doing) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const SqlParam& param : params) {
        // libpq sends a text parameter up to its first NUL, which would cut it short unseen.
        if (!param.binary && param.value && param.value->find('\0') != std::string::npos) {
            return Error(m_server,
                         {Kind::kBadInput, "a text holds a NUL byte, which the server cannot keep"},
                         doing, "");
        }
        // A parameter without a value goes as a null pointer, which is SQL NULL; an empty string
        // has a pointer and stays an empty text. The pointers borrow from `params`, which lives
        // through the call.
        values.push_back(param.value ? param.value->data() : nullptr);
        lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
        formats.push_back(param.binary ? 1 : 0);
    }
    ++m_roundTrips;
    // The null leaves the parameters' types to the server, and the last 0 asks for results as
    // text, which Int, OptionalReal and Bytes rely on. This call takes a single statement.
    ServerRows rows(PQexecParams(m_connection, std::string(sql).c_str(),
                                 static_cast<int>(params.size()), nullptr, values.data(),
                                 lengths.data(), formats.data(), 0));
    if (!rows.Succeeded()) {
        return StatementError(rows.m_result.get(), doing);
    }
    return rows;
}

// Unlike Run, this can send several statements in one string, but takes no parameters and returns
// no rows.
std::optional<StoreError> ServerConnection::Exec(const std::string& sql, std::string_view doing) {
    ++m_roundTrips;
    ServerRows rows(PQexec(m_connection, sql.c_str()));
    if (!rows.Succeeded()) {
        return StatementError(rows.m_result.get(), doing);
    }
    return std::nullopt;
}

std::optional<StoreError> ServerConnection::Reconnect() {
    // libpq notices a loss only when it uses the connection, so one that dropped while idle still
    // looks well here. The next statement then fails as kUnreachable, and the call after it resets
    // the connection.
    if (PQstatus(m_connection) == CONNECTION_OK) {
        return std::nullopt;
    }
    PQreset(m_connection);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        return ConnectError("connecting again");
    }
    return SetUpSession();
}

std::optional<StoreError> ServerConnection::InTransaction(
    const char* begin, const std::function<Result<End>()>& body) {
    if (std::optional<StoreError> error = Reconnect()) {
        return error;
    }
    if (std::optional<StoreError> error = Exec(begin, "starting a transaction")) {
        return error;
    }
    // The body runs once and must return the error of a failed statement: a COMMIT after one rolls
    // back without reporting an error. Ending without kCommit is no failure; the work is undone
    // and nothing is returned.
    Result<End> end = body();
    if (end && *end == End::kCommit) {
        return Exec("COMMIT", "committing");
    }
    // A connection that is gone took its transaction with it.
    if (PQstatus(m_connection) == CONNECTION_OK) {
        // The result is dropped on purpose, so that the body's own error is the one returned.
        Exec("ROLLBACK", "rolling back");
    }
    return end ? std::nullopt : std::optional(end.error());
}

std::optional<StoreError> ServerConnection::ForEachBatch(
    std::string_view sql, const std::vector<SqlParam>& params, int batchRows,
    std::string_view doing, const std::function<Result<bool>(const ServerRows&)>& onBatch) {
    // The cursor lives only inside a transaction, so this belongs in a body of InTransaction.
    // After an error it is left open, and the end of the transaction removes it.
    Result<ServerRows> declared =
        Run(std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + std::string(sql), params,
            doing);
    if (!declared) {
        return declared.error();
    }
    std::string fetch = "FETCH " + std::to_string(batchRows) + " FROM " + kCursor;
    for (;;) {
        Result<ServerRows> batch = Run(fetch, {}, doing);
        if (!batch) {
            return batch.error();
        }
        if (batch->Count() == 0) {
            break;
        }
        Result<bool> more = onBatch(*batch);
        if (!more) {
            return more.error();
        }
        // A short batch is the last, which saves a fetch: 1200 rows by 500 come as 500, 500 and
        // 200. With 1000 rows a third, empty fetch ends the loop, and onBatch does not see it. A
        // false from onBatch stops early and still closes the cursor.
        if (!*more || batch->Count() < batchRows) {
            break;
        }
    }
    return Exec(std::string("CLOSE ") + kCursor, doing);
}

}  // namespace results
