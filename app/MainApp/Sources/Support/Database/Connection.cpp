#include "Support/Database/Connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

DatabaseError::Kind kindOf(int code)
{
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return DatabaseError::Kind::notADatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DatabaseError::Kind::busy;
    case SQLITE_CONSTRAINT:
        return DatabaseError::Kind::constraint;
    case SQLITE_CANTOPEN:
        return DatabaseError::Kind::open;
    default:
        return DatabaseError::Kind::statement;
    }
}

DatabaseError decodeError(std::string_view column, const char* what)
{
    return DatabaseError{DatabaseError::Kind::decode, 0, std::string(column) + ": " + what};
}

// The connection's lock for one read. It is recursive, so inside a Row::Lock this only re-enters
// it; with a connection opened without one (multi-thread mode) both are no-ops.
class ColumnLock {
public:
    explicit ColumnLock(sqlite3* db) : m_mutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_mutex); }
    ~ColumnLock() { sqlite3_mutex_leave(m_mutex); }
    ColumnLock(const ColumnLock&) = delete;
    ColumnLock& operator=(const ColumnLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

SqlValue valueOf(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return std::int64_t{sqlite3_value_int64(value)};
    case SQLITE_FLOAT:
        return sqlite3_value_double(value);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return std::string(text, std::size_t(sqlite3_value_bytes(value)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
        return SqlBlob{std::vector<std::uint8_t>(bytes, bytes + sqlite3_value_bytes(value))};
    }
    default:
        return SqlNull{};
    }
}

void setResult(sqlite3_context* context, const SqlValue& value)
{
    std::visit(
        [context](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlNull>) {
                sqlite3_result_null(context);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_result_int64(context, v);
            } else if constexpr (std::is_same_v<T, double>) {
                sqlite3_result_double(context, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                sqlite3_result_text(context, v.data(), int(v.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_result_blob(context, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
            }
        },
        value);
}

}  // namespace

std::string DatabaseError::userMessage() const
{
    switch (kind) {
    case Kind::open:
        return "The database couldn't be opened.";
    case Kind::notADatabase:
        return "The database can't be read with this key, or it is not a database.";
    case Kind::statement:
        if ((sqliteCode & 0xff) == SQLITE_FULL) {
            return "The disk that holds Tallyhollow's data is full. Free up space, then try again.";
        }
        return "A database operation failed.";
    case Kind::busy:
        return "The database is busy. Try again.";
    case Kind::constraint:
        return "The change conflicts with data already stored.";
    case Kind::decode:
        return "Stored data couldn't be read.";
    case Kind::migration:
        return "The database couldn't be brought up to date.";
    case Kind::unsupported:
        return "The database was written by a newer version of Tallyhollow.";
    }
    return {};
}

bool DatabaseError::isTransient() const
{
    switch (sqliteCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_FULL:
        return true;
    default:
        return false;
    }
}

DatabaseError makeDatabaseError(int sqliteCode, std::string detail)
{
    return DatabaseError{kindOf(sqliteCode), sqliteCode, std::move(detail)};
}

// Row

std::expected<int, DatabaseError> Row::index(std::string_view column) const
{
    return m_statement.columnIndex(column);
}

SqlValue Row::valueAt(int index) const
{
    return valueOf(sqlite3_column_value(m_statement.m_statement, index));
}

// Each in-place read asks for the column's value once, under one hold of the connection's lock:
// sqlite3_column_type, _text and _bytes would each take and give back that lock.
std::expected<std::int64_t, DatabaseError> Row::int64At(int index, std::string_view column) const
{
    const ColumnLock lock(m_statement.m_db);
    sqlite3_value* value = sqlite3_column_value(m_statement.m_statement, index);
    const int type = sqlite3_value_type(value);
    if (type != SQLITE_INTEGER) {
        return std::unexpected(decodeError(column, type == SQLITE_NULL ? "NULL" : "not an integer"));
    }
    return std::int64_t {sqlite3_value_int64(value)};
}

std::expected<std::string_view, DatabaseError> Row::textView(int index, std::string_view column) const
{
    const ColumnLock lock(m_statement.m_db);
    sqlite3_value* value = sqlite3_column_value(m_statement.m_statement, index);
    const int type = sqlite3_value_type(value);
    if (type != SQLITE_TEXT) {
        return std::unexpected(decodeError(column, type == SQLITE_NULL ? "NULL" : "not text"));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return std::string_view(text, std::size_t(sqlite3_value_bytes(value)));
}

std::expected<std::span<const std::uint8_t>, DatabaseError> Row::blobView(int index, std::string_view column) const
{
    const ColumnLock lock(m_statement.m_db);
    sqlite3_value* value = sqlite3_column_value(m_statement.m_statement, index);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) {
        return std::span<const std::uint8_t> {};
    }
    if (type != SQLITE_BLOB) {
        return std::unexpected(decodeError(column, "not a blob"));
    }
    // The pointer first, then its size: asking in that order never converts the value.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    return std::span<const std::uint8_t>(bytes, std::size_t(sqlite3_value_bytes(value)));
}

Row::Lock::Lock(const Row& row) : m_mutex(sqlite3_db_mutex(row.m_statement.m_db))
{
    sqlite3_mutex_enter(m_mutex);
}

Row::Lock::~Lock()
{
    sqlite3_mutex_leave(m_mutex);
}

bool Row::isNull(std::string_view column) const
{
    const auto i = index(column);
    return !i || sqlite3_column_type(m_statement.m_statement, *i) == SQLITE_NULL;
}

std::expected<SqlValue, DatabaseError> Row::value(std::string_view column) const
{
    const auto i = index(column);
    if (!i) {
        return std::unexpected(i.error());
    }
    return valueAt(*i);
}

std::expected<std::int64_t, DatabaseError> Row::int64(std::string_view column) const
{
    const auto v = value(column);
    if (!v) {
        return std::unexpected(v.error());
    }
    if (const auto* n = std::get_if<std::int64_t>(&*v)) {
        return *n;
    }
    return std::unexpected(decodeError(column, std::holds_alternative<SqlNull>(*v) ? "NULL" : "not an integer"));
}

std::expected<double, DatabaseError> Row::real(std::string_view column) const
{
    const auto v = value(column);
    if (!v) {
        return std::unexpected(v.error());
    }
    if (const auto* d = std::get_if<double>(&*v)) {
        return *d;
    }
    if (const auto* n = std::get_if<std::int64_t>(&*v)) {
        return double(*n);
    }
    return std::unexpected(decodeError(column, std::holds_alternative<SqlNull>(*v) ? "NULL" : "not a number"));
}

std::expected<std::string, DatabaseError> Row::text(std::string_view column) const
{
    const auto v = value(column);
    if (!v) {
        return std::unexpected(v.error());
    }
    if (auto* s = std::get_if<std::string>(&*v)) {
        return std::move(*s);
    }
    return std::unexpected(decodeError(column, std::holds_alternative<SqlNull>(*v) ? "NULL" : "not text"));
}

std::expected<SqlBlob, DatabaseError> Row::blob(std::string_view column) const
{
    const auto v = value(column);
    if (!v) {
        return std::unexpected(v.error());
    }
    if (auto* b = std::get_if<SqlBlob>(&*v)) {
        return std::move(*b);
    }
    return std::unexpected(decodeError(column, std::holds_alternative<SqlNull>(*v) ? "NULL" : "not a blob"));
}

std::expected<bool, DatabaseError> Row::flag(std::string_view column) const
{
    const auto n = int64(column);
    if (!n) {
        return std::unexpected(n.error());
    }
    return *n != 0;
}

namespace {

template <class T, class Getter>
std::expected<std::optional<T>, DatabaseError> optionalOf(const Row& row, std::string_view column, Getter get)
{
    const auto i = row.index(column);
    if (!i) {
        return std::unexpected(i.error());
    }
    if (row.isNull(column)) {
        return std::optional<T>{};
    }
    auto v = get();
    if (!v) {
        return std::unexpected(v.error());
    }
    return std::optional<T>(std::move(*v));
}

}  // namespace

std::expected<std::optional<std::int64_t>, DatabaseError> Row::optionalInt64(std::string_view column) const
{
    return optionalOf<std::int64_t>(*this, column, [&] { return int64(column); });
}

std::expected<std::optional<double>, DatabaseError> Row::optionalReal(std::string_view column) const
{
    return optionalOf<double>(*this, column, [&] { return real(column); });
}

std::expected<std::optional<std::string>, DatabaseError> Row::optionalText(std::string_view column) const
{
    return optionalOf<std::string>(*this, column, [&] { return text(column); });
}

std::expected<std::optional<SqlBlob>, DatabaseError> Row::optionalBlob(std::string_view column) const
{
    return optionalOf<SqlBlob>(*this, column, [&] { return blob(column); });
}

// The idle prepared statements of one connection by their text, the most recently used
// first; preparing costs more than many a statement's run.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    sqlite3_stmt* take(std::string_view text)
    {
        const auto found = m_byText.find(std::string(text));
        if (found == m_byText.end()) {
            return nullptr;
        }
        sqlite3_stmt* statement = found->second->second;
        m_idle.erase(found->second);
        m_byText.erase(found);
        return statement;
    }

    void give(std::string text, sqlite3_stmt* statement)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (m_byText.contains(text)) {
            sqlite3_finalize(statement);  // another one of the same text came back first
            return;
        }
        m_idle.emplace_front(text, statement);
        m_byText.emplace(std::move(text), m_idle.begin());
        if (m_idle.size() > capacity) {
            sqlite3_finalize(m_idle.back().second);
            m_byText.erase(m_idle.back().first);
            m_idle.pop_back();
        }
    }

    void clear()
    {
        for (const auto& entry : m_idle) {
            sqlite3_finalize(entry.second);
        }
        m_idle.clear();
        m_byText.clear();
    }

private:
    static constexpr std::size_t capacity = 64;
    std::list<std::pair<std::string, sqlite3_stmt*>> m_idle;
    std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> m_byText;
};

// Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* statement) noexcept : m_db(db), m_statement(statement) {}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_bindError(std::move(other.m_bindError))
    , m_columns(std::move(other.m_columns))
    , m_home(std::move(other.m_home))
    , m_text(std::move(other.m_text))
{
}

Statement::~Statement()
{
    if (!m_statement) {
        return;
    }
    if (const auto home = m_home.lock()) {
        home->give(std::move(m_text), m_statement);
        return;
    }
    sqlite3_finalize(m_statement);
}

DatabaseError Statement::errorFor(int code) const
{
    return makeDatabaseError(code, sqlite3_errmsg(m_db));
}

Statement& Statement::bind(int index, const SqlValue& value)
{
    if (m_bindError) {
        return *this;
    }
    const int rc = std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlNull>) {
                return sqlite3_bind_null(m_statement, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return sqlite3_bind_int64(m_statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(m_statement, index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return sqlite3_bind_text(m_statement, index, v.data(), int(v.size()), SQLITE_TRANSIENT);
            } else {
                // A zero-length blob still binds as a blob, not as NULL.
                return v.bytes.empty() ? sqlite3_bind_zeroblob(m_statement, index, 0)
                                       : sqlite3_bind_blob(m_statement, index, v.bytes.data(), int(v.bytes.size()),
                                                           SQLITE_TRANSIENT);
            }
        },
        value);
    if (rc != SQLITE_OK) {
        m_bindError = errorFor(rc);
    }
    return *this;
}

Statement& Statement::bind(std::string_view name, const SqlValue& value)
{
    const int index = sqlite3_bind_parameter_index(m_statement, std::string(name).c_str());
    if (index == 0) {
        if (!m_bindError) {
            m_bindError = DatabaseError{DatabaseError::Kind::statement, SQLITE_RANGE, "no parameter " + std::string(name)};
        }
        return *this;
    }
    return bind(index, value);
}

std::expected<bool, DatabaseError> Statement::step()
{
    if (m_bindError) {
        return std::unexpected(*m_bindError);
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return std::unexpected(errorFor(rc));
}

std::expected<void, DatabaseError> Statement::run()
{
    for (;;) {
        const auto more = step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return {};
        }
    }
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bindError.reset();
}

Statement& Statement::bindPointer(int index, void* pointer, const char* type)
{
    if (m_bindError) {
        return *this;
    }
    if (const int rc = sqlite3_bind_pointer(m_statement, index, pointer, type, nullptr); rc != SQLITE_OK) {
        m_bindError = errorFor(rc);
    }
    return *this;
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

std::expected<int, DatabaseError> Statement::columnIndex(std::string_view name) const
{
    if (m_columns.empty()) {
        for (int i = 0; i < columnCount(); ++i) {
            m_columns.emplace(sqlite3_column_name(m_statement, i), i);
        }
    }
    const auto it = m_columns.find(name);
    if (it == m_columns.end()) {
        return std::unexpected(decodeError(name, "no such column in the result"));
    }
    return it->second;
}

// Connection

std::expected<Connection, DatabaseError> Connection::open(const std::string& path, Access access)
{
    sqlite3* raw = nullptr;
    const int flags = (access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                      | SQLITE_OPEN_FULLMUTEX | (path.empty() ? SQLITE_OPEN_MEMORY : 0);
    const int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &raw, flags, nullptr);
    Connection connection(raw);  // owned even when opening failed
    if (rc != SQLITE_OK) {
        DatabaseError error = makeDatabaseError(rc, raw ? sqlite3_errmsg(raw) : "out of memory");
        error.kind = error.kind == DatabaseError::Kind::notADatabase ? error.kind : DatabaseError::Kind::open;
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(raw, 1);
    connection.m_cache = std::make_shared<StatementCache>();
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_progress(std::move(other.m_progress))
    , m_cache(std::move(other.m_cache))
    , m_kept(std::move(other.m_kept))
{
}

void Connection::setProgressHandler(int instructions, std::function<bool()> interrupt)
{
    if (!interrupt) {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        m_progress.reset();
        return;
    }
    m_progress = std::make_unique<std::function<bool()>>(std::move(interrupt));
    sqlite3_progress_handler(
        m_db, instructions,
        [](void* context) -> int { return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0; },
        m_progress.get());
}

Connection::~Connection()
{
    m_kept.clear();
    m_cache.reset();  // statements still out finalize themselves
    sqlite3_close_v2(m_db);  // a no-op on null
}

DatabaseError Connection::lastError(int code) const
{
    return makeDatabaseError(code, sqlite3_errmsg(m_db));
}

std::expected<void, DatabaseError> Connection::execute(std::string_view sql)
{
    const std::string statements(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, statements.c_str(), nullptr, nullptr, &message);
    const std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, sqlite3_free);
    if (rc != SQLITE_OK) {
        return std::unexpected(makeDatabaseError(rc, message ? message : sqlite3_errstr(rc)));
    }
    return {};
}

std::expected<Statement, DatabaseError> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &raw, nullptr);
    Statement statement(m_db, raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(lastError(rc));
    }
    return statement;
}

std::expected<Statement, DatabaseError> Connection::prepareCached(std::string_view sql)
{
    if (!m_cache) {
        return prepare(sql);
    }
    if (sqlite3_stmt* idle = m_cache->take(sql)) {
        Statement statement(m_db, idle);
        statement.m_home = m_cache;
        statement.m_text = std::string(sql);
        return statement;
    }
    auto statement = prepare(sql);
    if (statement) {
        statement->m_home = m_cache;
        statement->m_text = std::string(sql);
    }
    return statement;
}

std::expected<int, DatabaseError> Connection::run(std::string_view sql, SqlBindings bindings)
{
    auto statement = prepareCached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    int index = 1;
    for (const SqlValue& value : bindings) {
        statement->bind(index++, value);
    }
    if (const auto done = statement->run(); !done) {
        return std::unexpected(done.error());
    }
    return changes();
}

std::expected<void, DatabaseError> Connection::query(
    std::string_view sql, SqlBindings bindings, const std::function<std::expected<void, DatabaseError>(const Row&)>& onRow)
{
    auto statement = prepareCached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    int index = 1;
    for (const SqlValue& value : bindings) {
        statement->bind(index++, value);
    }
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return {};
        }
        if (const auto handled = onRow(statement->row()); !handled) {
            return std::unexpected(handled.error());
        }
    }
}

std::expected<std::optional<SqlValue>, DatabaseError> Connection::scalar(std::string_view sql, SqlBindings bindings)
{
    std::optional<SqlValue> result;
    const auto done = query(sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        if (!result) {
            SqlValue value = row.valueAt(0);
            if (!std::holds_alternative<SqlNull>(value)) {
                result = std::move(value);
            }
        }
        return {};
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return result;
}

std::int64_t Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

std::expected<Connection::ChangeStamp, DatabaseError> Connection::changeStamp()
{
    // data_version moves only for other connections' commits; this connection's own writes
    // show in its change count.
    auto statement = prepareCached("SELECT (SELECT data_version FROM pragma_data_version),\n"
                                   "       (SELECT schema_version FROM pragma_schema_version)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    const SqlValue version = *row ? statement->row().valueAt(0) : SqlValue {};
    const SqlValue schema = *row ? statement->row().valueAt(1) : SqlValue {};
    const auto* versionNumber = std::get_if<std::int64_t>(&version);
    const auto* schemaNumber = std::get_if<std::int64_t>(&schema);
    if (!versionNumber || !schemaNumber) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "no data version"});
    }
    return ChangeStamp {*versionNumber, sqlite3_total_changes64(m_db), *schemaNumber};
}

bool Connection::isInTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

std::expected<void, DatabaseError> Connection::registerFunction(
    const std::string& name, int argumentCount, bool deterministic, ScalarFunction function)
{
    auto owned = std::make_unique<ScalarFunction>(std::move(function));
    const int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
    const int rc = sqlite3_create_function_v2(
        m_db, name.c_str(), argumentCount, flags, owned.get(),
        [](sqlite3_context* context, int argc, sqlite3_value** argv) {
            const auto& call = *static_cast<ScalarFunction*>(sqlite3_user_data(context));
            std::vector<SqlValue> arguments;
            arguments.reserve(std::size_t(argc));
            for (int i = 0; i < argc; ++i) {
                arguments.push_back(valueOf(argv[i]));
            }
            try {
                setResult(context, call(arguments));
            } catch (const std::exception& failure) {
                sqlite3_result_error(context, failure.what(), -1);
            }
        },
        nullptr, nullptr, [](void* data) { std::unique_ptr<ScalarFunction>(static_cast<ScalarFunction*>(data)); });
    if (rc != SQLITE_OK) {
        // SQLite has already called the destructor for the user data.
        (void)owned.release();
        return std::unexpected(lastError(rc));
    }
    (void)owned.release();  // SQLite owns it now and frees it through the destructor above
    return {};
}

namespace {

// The full-text extension hands out its interface through a pointer-typed parameter.
std::expected<fts5_api*, DatabaseError> fullTextInterface(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr); rc != SQLITE_OK) {
        return std::unexpected(makeDatabaseError(rc, sqlite3_errmsg(db)));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    if (const int rc = sqlite3_step(raw); rc != SQLITE_ROW) {
        return std::unexpected(makeDatabaseError(rc, sqlite3_errmsg(db)));
    }
    if (!api || api->iVersion < 2) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, SQLITE_ERROR, "no full-text extension"});
    }
    return api;
}

// bm25's constants, as the full-text extension fixes them.
constexpr double bm25K1 = 1.2;
constexpr double bm25B = 0.75;

// The weights a bm25-style function takes after its fixed arguments, one per column in
// order; a column past the last given weighs 1.
struct ColumnWeights {
    int count = 0;
    sqlite3_value** values = nullptr;
    double of(int column) const { return column < count ? sqlite3_value_double(values[column]) : 1.0; }
};

// Walks the current row's phrase instances: each adds its column's weight to its phrase's
// frequency, then goes to onInstance(phrase, column, offset).
template <class OnInstance>
int walkInstances(const Fts5ExtensionApi* fts, Fts5Context* context, ColumnWeights weights,
                  std::vector<double>& frequency, OnInstance onInstance)
{
    int instances = 0;
    int rc = fts->xInstCount(context, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = fts->xInst(context, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase >= 0 && std::size_t(phrase) < frequency.size() && column >= 0) {
            frequency[std::size_t(phrase)] += weights.of(column);
            onInstance(phrase, column, offset);
        }
    }
    return rc;
}

void frequencyBound(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, ColumnWeights weights)
{
    // The average row length, once per statement.
    auto* average = static_cast<double*>(fts->xGetAuxdata(context, 0));
    if (!average) {
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        int rc = fts->xRowCount(context, &rows);
        if (rc == SQLITE_OK) {
            rc = fts->xColumnTotalSize(context, -1, &tokens);
        }
        auto* kept = rc == SQLITE_OK ? static_cast<double*>(sqlite3_malloc(sizeof(double))) : nullptr;
        if (rc == SQLITE_OK && !kept) {
            rc = SQLITE_NOMEM;
        }
        if (rc == SQLITE_OK) {
            *kept = double(tokens) / double(rows);
            rc = fts->xSetAuxdata(context, kept, sqlite3_free);  // frees it on failure
        }
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        average = kept;
    }
    std::vector<double> frequency(std::size_t(std::max(fts->xPhraseCount(context), 0)), 0.0);
    std::vector<int> columnEnd(std::size_t(std::max(fts->xColumnCount(context), 0)), 0);
    const int rc = walkInstances(fts, context, weights, frequency, [&](int phrase, int column, int offset) {
        // A column holds at least the tokens up to the end of its last hit.
        if (std::size_t(column) < columnEnd.size()) {
            columnEnd[std::size_t(column)] =
                std::max(columnEnd[std::size_t(column)], offset + fts->xPhraseSize(context, phrase));
        }
    });
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    double shortest = 0;
    for (const int end : columnEnd) {
        shortest += double(end);
    }
    double bound = 0;
    for (const double f : frequency) {
        bound += (f * (bm25K1 + 1.0)) / (f + bm25K1 * (1 - bm25B + bm25B * shortest / *average));
    }
    sqlite3_result_double(result, bound);
}

// What a scoring statement works with, made on its first row: bm25's average row length
// and idf of each phrase.
struct ScoreData {
    double averageLength = 0;
    std::vector<double> idf;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

int makeScoreData(const Fts5ExtensionApi* fts, Fts5Context* context, FullTextPhraseRows& known, ScoreData*& made)
{
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = fts->xRowCount(context, &rows);
    if (rc == SQLITE_OK) {
        rc = fts->xColumnTotalSize(context, -1, &tokens);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    auto data = std::make_unique<ScoreData>();
    data->averageLength = double(tokens) / double(rows);
    const int phrases = std::max(fts->xPhraseCount(context), 0);
    known.rows.resize(std::size_t(phrases), -1);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = known.rows[std::size_t(i)];
        if (hits < 0) {
            hits = 0;
            if (rc = fts->xQueryPhrase(context, i, &hits, countRow); rc != SQLITE_OK) {
                return rc;
            }
            known.rows[std::size_t(i)] = hits;
        }
        // bm25's own expression and floor, so the scores are equal to the last bit.
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) {
            idf = 1e-6;
        }
        data->idf.push_back(idf);
    }
    made = data.get();
    // SQLite frees it through the deleter, also when keeping it fails.
    return fts->xSetAuxdata(context, data.release(), [](void* kept) { std::unique_ptr<ScoreData>(static_cast<ScoreData*>(kept)); });
}

void score(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int count, sqlite3_value** values)
{
    auto* known = count > 0 ? static_cast<FullTextPhraseRows*>(sqlite3_value_pointer(values[0], fullTextPhraseRowsType))
                            : nullptr;
    if (!known) {
        sqlite3_result_error(result, "full-text score without its phrase rows", -1);
        return;
    }
    auto* data = static_cast<ScoreData*>(fts->xGetAuxdata(context, 0));
    if (!data) {
        if (const int rc = makeScoreData(fts, context, *known, data); rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
    }
    std::vector<double> frequency(data->idf.size(), 0.0);
    int rc = walkInstances(fts, context, ColumnWeights {count - 1, values + 1}, frequency, [](int, int, int) {});
    int length = 0;
    if (rc == SQLITE_OK) {
        rc = fts->xColumnSize(context, -1, &length);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const double D = double(length);
    double sum = 0.0;
    for (std::size_t i = 0; i < frequency.size(); ++i) {
        sum += data->idf[i]
            * ((frequency[i] * (bm25K1 + 1.0)) / (frequency[i] + bm25K1 * (1 - bm25B + bm25B * D / data->averageLength)));
    }
    sqlite3_result_double(result, -1.0 * sum);
}

// One phrase's pass over its rows, in rowid order: the first phrase's rows are kept, each later
// phrase keeps only those it also holds.
struct PhraseWalk {
    FullTextMatches& matches;
    bool first = false;
    std::int64_t stopAt = 0;  // rows after which the walk may end; 0: never
    std::int64_t rows = 0;
    std::size_t next = 0;  // the first kept row this phrase has not yet passed
    std::size_t kept = 0;  // rows this phrase keeps, moved to the front
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    bool ordered = true;
};

// How many rows pass between two looks at the interruption: a few microseconds.
constexpr std::int64_t rowsBetweenInterruptChecks = 4096;

int walkPhraseRow(const Fts5ExtensionApi* fts, Fts5Context* context, void* data)
{
    auto& walk = *static_cast<PhraseWalk*>(data);
    if (++walk.rows % rowsBetweenInterruptChecks == 0 && walk.matches.interrupted && walk.matches.interrupted()) {
        return SQLITE_INTERRUPT;
    }
    const std::int64_t rowid = fts->xRowid(context);
    walk.ordered = walk.ordered && walk.last < rowid;
    walk.last = rowid;
    std::vector<std::int64_t>& rowids = walk.matches.rowids;
    if (walk.first) {
        rowids.push_back(rowid);
        // SQLITE_DONE ends the phrase's query without an error.
        return walk.rows == walk.stopAt ? SQLITE_DONE : SQLITE_OK;
    }
    while (walk.next < rowids.size() && rowids[walk.next] < rowid) {
        ++walk.next;
    }
    if (walk.next < rowids.size() && rowids[walk.next] == rowid) {
        rowids[walk.kept++] = rowid;
        ++walk.next;
    }
    return SQLITE_OK;
}

void walkMatches(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int count,
                 sqlite3_value** values)
{
    auto* matches =
        count > 0 ? static_cast<FullTextMatches*>(sqlite3_value_pointer(values[0], fullTextMatchesType)) : nullptr;
    if (!matches) {
        sqlite3_result_error(result, "full-text match walk without its matches", -1);
        return;
    }
    sqlite3_result_null(result);
    if (matches->walked) {
        return;  // once per statement
    }
    const int phrases = fts->xPhraseCount(context);
    for (int i = 0; i < phrases; ++i) {
        if (fts->xPhraseSize(context, i) < 1) {
            return;
        }
    }
    sqlite3_int64 tableRows = 0;
    int rc = fts->xRowCount(context, &tableRows);
    matches->rowids.clear();
    matches->phraseRows.rows.assign(std::size_t(std::max(phrases, 0)), 0);
    matches->complete = true;
    // bm25's idf is at its floor once 2 hits >= rows: (rows - hits + 0.5) / (hits + 0.5) <= 1.
    const std::int64_t half = (tableRows + 1) / 2;
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        PhraseWalk walk {*matches, i == 0, matches->stopAtHalf && phrases == 1 ? std::max<std::int64_t>(half, 1) : 0};
        rc = fts->xQueryPhrase(context, i, &walk, walkPhraseRow);
        if (rc == SQLITE_OK && walk.stopAt > 0 && walk.rows == walk.stopAt) {
            matches->complete = false;
        }
        if (rc == SQLITE_OK && !walk.ordered) {
            return;  // the walk relies on rowid order
        }
        if (i > 0) {
            matches->rowids.resize(walk.kept);
        }
        matches->phraseRows.rows[std::size_t(i)] = walk.rows;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    matches->tableRows = tableRows;
    matches->walked = phrases > 0;
}

std::expected<void, DatabaseError> registerFullTextFunction(sqlite3* db, const std::string& name,
                                                            fts5_extension_function function)
{
    const auto api = fullTextInterface(db);
    if (!api) {
        return std::unexpected(api.error());
    }
    const int rc = (*api)->xCreateFunction(*api, name.c_str(), nullptr, function, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, rc, "full-text function not registered"});
    }
    return {};
}

}  // namespace

std::expected<void, DatabaseError> Connection::registerFullTextFrequencyBound(const std::string& name)
{
    return registerFullTextFunction(
        m_db, name,
        [](const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int count, sqlite3_value** values) {
            frequencyBound(fts, context, result, ColumnWeights {count, values});
        });
}

std::expected<void, DatabaseError> Connection::registerFullTextScore(const std::string& name)
{
    return registerFullTextFunction(
        m_db, name,
        [](const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int count, sqlite3_value** values) {
            score(fts, context, result, count, values);
        });
}

std::expected<void, DatabaseError> Connection::registerFullTextMatchWalk(const std::string& name)
{
    return registerFullTextFunction(
        m_db, name,
        [](const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int count, sqlite3_value** values) {
            walkMatches(fts, context, result, count, values);
        });
}

std::expected<void, DatabaseError> Connection::registerFullTextRowCount(const std::string& name)
{
    return registerFullTextFunction(
        m_db, name, [](const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result, int, sqlite3_value**) {
            sqlite3_int64 rows = 0;
            if (const int counted = fts->xRowCount(context, &rows); counted != SQLITE_OK) {
                sqlite3_result_error_code(result, counted);
                return;
            }
            sqlite3_result_int64(result, rows);
        });
}

std::expected<void, DatabaseError> Connection::registerPointerFunction(const std::string& name, int argumentCount,
                                                                      const char* pointerType, PointerFunction function)
{
    struct Registered {
        const char* type;
        PointerFunction call;
    };
    auto owned = std::make_unique<Registered>(Registered {pointerType, std::move(function)});
    const int rc = sqlite3_create_function_v2(
        m_db, name.c_str(), argumentCount, SQLITE_UTF8 | SQLITE_DIRECTONLY, owned.get(),
        [](sqlite3_context* context, int argc, sqlite3_value** argv) {
            const auto& registered = *static_cast<Registered*>(sqlite3_user_data(context));
            void* pointer = argc > 0 ? sqlite3_value_pointer(argv[0], registered.type) : nullptr;
            if (!pointer) {
                sqlite3_result_null(context);
                return;
            }
            std::vector<SqlValue> arguments;
            arguments.reserve(std::size_t(argc - 1));
            for (int i = 1; i < argc; ++i) {
                arguments.push_back(valueOf(argv[i]));
            }
            try {
                setResult(context, registered.call(pointer, arguments));
            } catch (const std::exception& failure) {
                sqlite3_result_error(context, failure.what(), -1);
            }
        },
        nullptr, nullptr, [](void* data) { std::unique_ptr<Registered>(static_cast<Registered*>(data)); });
    // SQLite has called the destructor for the user data if registering failed.
    (void)owned.release();
    if (rc != SQLITE_OK) {
        return std::unexpected(lastError(rc));
    }
    return {};
}

std::expected<void, DatabaseError> Connection::setDoubleQuotedStringLiterals(bool allowed)
{
    for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        if (const int rc = sqlite3_db_config(m_db, option, allowed ? 1 : 0, nullptr); rc != SQLITE_OK) {
            return std::unexpected(lastError(rc));
        }
    }
    return {};
}

std::expected<void, DatabaseError> Connection::key(std::string_view keyMaterial)
{
    if (const int rc = sqlite3_key(m_db, keyMaterial.data(), int(keyMaterial.size())); rc != SQLITE_OK) {
        return std::unexpected(lastError(rc));
    }
    return {};
}

std::expected<void, DatabaseError> Connection::setCheckpointOnClose(bool checkpoint)
{
    if (const int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, checkpoint ? 0 : 1, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(lastError(rc));
    }
    return {};
}
