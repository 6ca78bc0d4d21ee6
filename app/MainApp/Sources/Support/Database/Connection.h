#pragma once

#include "Support/Database/DatabaseError.h"
#include "Support/Database/SqlValue.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_mutex;
struct sqlite3_stmt;

class Statement;
class StatementCache;

// The number of rows holding each phrase of a full-text query, in the query's phrase order;
// negative where not yet counted. See Connection::registerFullTextScore.
struct FullTextPhraseRows {
    std::vector<std::int64_t> rows;
};
inline constexpr const char* fullTextPhraseRowsType = "tallyhollow.fulltext.phrase-rows";

// What one walk over a full-text query's matches learns. See Connection::registerFullTextMatchWalk.
struct FullTextMatches {
    std::vector<std::int64_t> rowids;  // the rows holding every phrase, ascending
    FullTextPhraseRows phraseRows;  // the rows holding each phrase, over the whole table
    std::int64_t tableRows = 0;
    bool walked = false;  // false: the query has no match, or a phrase the walk cannot take alone
    std::function<bool()> interrupted;  // asked every few thousand rows; true stops the walk
    // A query of one phrase may stop once it holds half the table's rows, when its idf is at
    // bm25's floor whatever the rest: then `rowids` and the phrase's count are only the rows
    // seen so far and `complete` is false.
    bool stopAtHalf = false;
    bool complete = true;
};
inline constexpr const char* fullTextMatchesType = "tallyhollow.fulltext.matches";

// Read access to the current row of a stepped statement, by column name or index.
// Typed getters fail with a decode error naming the column when it is NULL or of
// another storage class.
class Row {
public:
    explicit Row(const Statement& statement) : m_statement(statement) {}

    std::expected<int, DatabaseError> index(std::string_view column) const;
    bool isNull(std::string_view column) const;

    std::expected<std::int64_t, DatabaseError> int64(std::string_view column) const;
    std::expected<double, DatabaseError> real(std::string_view column) const;  // INTEGER reads as REAL too
    std::expected<std::string, DatabaseError> text(std::string_view column) const;
    std::expected<SqlBlob, DatabaseError> blob(std::string_view column) const;
    std::expected<bool, DatabaseError> flag(std::string_view column) const;  // any non-zero is true
    std::expected<SqlValue, DatabaseError> value(std::string_view column) const;

    // Absent for NULL; otherwise the typed getter's result.
    std::expected<std::optional<std::int64_t>, DatabaseError> optionalInt64(std::string_view column) const;
    std::expected<std::optional<double>, DatabaseError> optionalReal(std::string_view column) const;
    std::expected<std::optional<std::string>, DatabaseError> optionalText(std::string_view column) const;
    std::expected<std::optional<SqlBlob>, DatabaseError> optionalBlob(std::string_view column) const;

    SqlValue valueAt(int index) const;

    // A column as stored, without a copy, for scans over many rows: valid only until the
    // statement steps again. `column` names it in errors. A NULL blob reads as no bytes.
    std::expected<std::int64_t, DatabaseError> int64At(int index, std::string_view column) const;
    std::expected<std::string_view, DatabaseError> textView(int index, std::string_view column) const;
    std::expected<std::span<const std::uint8_t>, DatabaseError> blobView(int index, std::string_view column) const;

    // Holds the connection's lock while it lives. Every column read takes that lock; a scan
    // reading several columns of each of many rows holds it once per row instead, and the
    // reads inside only re-enter it. Made for one row, gone before the statement steps again.
    class Lock {
    public:
        explicit Lock(const Row& row);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        sqlite3_mutex* m_mutex;
    };

private:
    const Statement& m_statement;
};

// A prepared statement. Bind failures are kept and reported by the next step(), so
// binds can be chained.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, const SqlValue& value);  // 1-based
    Statement& bind(std::string_view name, const SqlValue& value);  // ":name"
    template <class T>
    Statement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, toSql(*value)) : bind(index, SqlValue{SqlNull{}});
    }
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, SqlValue>)
    Statement& bind(int index, const T& value)
    {
        return bind(index, toSql(value));
    }
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, SqlValue>)
    Statement& bind(std::string_view name, const T& value)
    {
        return bind(name, toSql(value));
    }
    template <class T>
    Statement& bind(std::string_view name, const std::optional<T>& value)
    {
        return value ? bind(name, toSql(*value)) : bind(name, SqlValue{SqlNull{}});
    }

    // True while a row is available; false once the statement is done.
    [[nodiscard]] std::expected<bool, DatabaseError> step();
    // Steps to the end, for statements that return no rows.
    [[nodiscard]] std::expected<void, DatabaseError> run();
    void reset();
    // Binds a pointer that only a function registered for the same `type` can read (see
    // Connection::registerPointerFunction); `type` must be a literal.
    Statement& bindPointer(int index, void* pointer, const char* type);

    Row row() const { return Row(*this); }
    int columnCount() const;
    std::expected<int, DatabaseError> columnIndex(std::string_view name) const;

    static SqlValue toSql(std::int64_t v) { return v; }
    static SqlValue toSql(int v) { return std::int64_t{v}; }
    static SqlValue toSql(unsigned v) { return std::int64_t{v}; }
    static SqlValue toSql(bool v) { return std::int64_t{v ? 1 : 0}; }
    static SqlValue toSql(double v) { return v; }
    static SqlValue toSql(std::string_view v) { return std::string(v); }
    static SqlValue toSql(const std::string& v) { return v; }
    static SqlValue toSql(const char* v) { return std::string(v); }
    static SqlValue toSql(const SqlBlob& v) { return v; }
    static SqlValue toSql(SqlNull v) { return v; }

private:
    friend class Connection;
    friend class Row;
    Statement(sqlite3* db, sqlite3_stmt* statement) noexcept;
    DatabaseError errorFor(int code) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    std::optional<DatabaseError> m_bindError;
    mutable std::map<std::string, int, std::less<>> m_columns;  // filled on first lookup
    // Set for a statement of Connection::prepareCached: it goes back there when destroyed.
    std::weak_ptr<StatementCache> m_home;
    std::string m_text;
};

using SqlBindings = std::initializer_list<SqlValue>;

// One SQLite connection. Not thread-safe by itself: DatabaseQueue serialises its use.
class Connection {
public:
    enum class Access { readWrite, readOnly };
    // An empty path opens a private in-memory database. A read-only connection never creates
    // the file and refuses every write.
    static std::expected<Connection, DatabaseError> open(const std::string& path, Access access = Access::readWrite);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    // One or more statements without bindings or results.
    [[nodiscard]] std::expected<void, DatabaseError> execute(std::string_view sql);
    [[nodiscard]] std::expected<Statement, DatabaseError> prepare(std::string_view sql);
    // The same, kept prepared for the next call with the same text: the statement goes back to
    // the connection, reset, when destroyed. run, query and scalar use it.
    [[nodiscard]] std::expected<Statement, DatabaseError> prepareCached(std::string_view sql);
    // One statement with positional bindings; returns the number of rows changed.
    [[nodiscard]] std::expected<int, DatabaseError> run(std::string_view sql, SqlBindings bindings = {});
    // Calls `onRow` for every row; its error stops the query and is returned.
    [[nodiscard]] std::expected<void, DatabaseError> query(
        std::string_view sql, SqlBindings bindings, const std::function<std::expected<void, DatabaseError>(const Row&)>& onRow);
    // The first column of the first row, absent when there is no row or it is NULL.
    [[nodiscard]] std::expected<std::optional<SqlValue>, DatabaseError> scalar(std::string_view sql, SqlBindings bindings = {});

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool isInTransaction() const;

    using ScalarFunction = std::function<SqlValue(std::span<const SqlValue> arguments)>;
    [[nodiscard]] std::expected<void, DatabaseError> registerFunction(
        const std::string& name, int argumentCount, bool deterministic, ScalarFunction function);

    // A full-text auxiliary function `name(table)` giving the number of rows the table holds,
    // the row count its bm25 ranking works with.
    [[nodiscard]] std::expected<void, DatabaseError> registerFullTextRowCount(const std::string& name);

    // A full-text auxiliary function `name(table, weight…)`, the weights as bm25 takes them: the
    // most the current row's bm25 could be per unit of idf. It is bm25's term-frequency part
    // summed over the query's phrases, with the row taken to end at its last hit, since its
    // length is not read.
    [[nodiscard]] std::expected<void, DatabaseError> registerFullTextFrequencyBound(const std::string& name);

    // A full-text auxiliary function `name(table, phraseRows, weight…)` giving exactly what
    // `bm25(table, weight…)` gives, with the number of rows holding each phrase (its idf) taken
    // from `phraseRows`, a FullTextPhraseRows bound with Statement::bindPointer under
    // fullTextPhraseRowsType. bm25 counts them again in every statement, a pass over every row
    // holding the phrase; here a count not yet known (negative) is made once and written back,
    // so the statements of one search share it.
    [[nodiscard]] std::expected<void, DatabaseError> registerFullTextScore(const std::string& name);

    // A full-text auxiliary function `name(table, matches)`, `matches` a FullTextMatches bound
    // under fullTextMatchesType, for a query that is a plain conjunction of phrases. Called on
    // any one matching row, it walks each phrase's rows in C, counting them, and keeps the rows
    // holding them all: the whole match set, with each phrase's idf count, without a statement
    // step per row. A phrase of no token leaves `walked` false.
    [[nodiscard]] std::expected<void, DatabaseError> registerFullTextMatchWalk(const std::string& name);

    // A function whose first argument is a pointer bound with Statement::bindPointer under
    // `pointerType` (a literal): state of the caller that SQL text can never forge. Without such
    // a pointer the function gives NULL; `function` gets the pointer and the other arguments.
    using PointerFunction = std::function<SqlValue(void* pointer, std::span<const SqlValue> arguments)>;
    [[nodiscard]] std::expected<void, DatabaseError> registerPointerFunction(const std::string& name, int argumentCount,
                                                                            const char* pointerType,
                                                                            PointerFunction function);

    // Whether "…" may stand for a string literal in statements and in schema definitions
    // (SQLite's double-quoted-string misfeature), for this connection.
    [[nodiscard]] std::expected<void, DatabaseError> setDoubleQuotedStringLiterals(bool allowed);

    // Keys the connection (SQLCipher) before its first read: a passphrase, or the raw-key
    // form x'<64 hex digits>'. A wrong key shows as notADatabase at the first read.
    [[nodiscard]] std::expected<void, DatabaseError> key(std::string_view keyMaterial);

    // Whether closing the last connection to a WAL database checkpoints the WAL into the file
    // and removes it (SQLite's default). Off keeps a file that failed to open exactly as found.
    [[nodiscard]] std::expected<void, DatabaseError> setCheckpointOnClose(bool checkpoint);

    // Asks `interrupt` every `instructions` virtual-machine steps; true stops the running
    // statement, which then fails as interrupted. An empty function removes the handler.
    void setProgressHandler(int instructions, std::function<bool()> interrupt);
    // What the progress handler says now: for work that runs no statement steps.
    bool interruptRequested() const { return m_progress && (*m_progress)(); }

    sqlite3* handle() const noexcept { return m_db; }

    // Moves whenever the database may have changed since: a commit of another connection, a
    // row this one changed (even in a transaction still open or later rolled back), a schema
    // change. Data derived under an equal stamp still holds.
    struct ChangeStamp {
        std::int64_t otherCommits = 0;
        std::int64_t ownChanges = 0;
        std::int64_t schema = 0;
        friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
    };
    [[nodiscard]] std::expected<ChangeStamp, DatabaseError> changeStamp();

    // State its users keep with this connection (data derived from it, checked against a
    // ChangeStamp), one object per type, made on first use and dropped with the connection.
    template <class T>
    T& kept()
    {
        std::shared_ptr<void>& slot = m_kept[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }

private:
    explicit Connection(sqlite3* db) noexcept : m_db(db) {}
    DatabaseError lastError(int code) const;

    sqlite3* m_db = nullptr;
    std::unique_ptr<std::function<bool()>> m_progress;  // its address is what SQLite holds
    std::shared_ptr<StatementCache> m_cache;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_kept;
};

// Turns an SQLite result code and message into the layer's error.
DatabaseError makeDatabaseError(int sqliteCode, std::string detail);
