#include "Support/Database/Connection.h"
#include "Support/Database/DatabaseQueue.h"
#include "Support/Database/DatabaseValues.h"
#include "Support/Database/Migrator.h"

#include "TemporaryFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <thread>

namespace {

std::unique_ptr<DatabaseQueue> memoryQueue()
{
    auto queue = DatabaseQueue::open("", nullptr, "test.db");
    EXPECT_TRUE(queue);
    return std::move(*queue);
}

TEST(Connection, BindsAndReadsEveryStorageClass)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
    auto insert = connection->prepare("INSERT INTO t VALUES (:i, :r, :s, :b, :n)");
    ASSERT_TRUE(insert);
    insert->bind(":i", std::int64_t{-7})
        .bind(":r", 2.5)
        .bind(":s", "Grüße")
        .bind(":b", SqlBlob{})
        .bind(":n", std::optional<std::string>{});
    ASSERT_TRUE(insert->run());

    auto select = connection->prepare("SELECT * FROM t");
    ASSERT_TRUE(select);
    ASSERT_EQ(select->step(), true);
    const Row row = select->row();
    EXPECT_EQ(row.int64("i"), -7);
    EXPECT_EQ(row.real("r"), 2.5);
    EXPECT_EQ(row.real("i"), -7.0);
    EXPECT_EQ(row.text("s"), "Grüße");
    EXPECT_EQ(row.blob("b"), SqlBlob{}) << "an empty blob stays a blob, not NULL";
    EXPECT_EQ(row.optionalText("n").value(), std::optional<std::string>{});
    EXPECT_FALSE(row.text("n")) << "a required value that is NULL fails the read";
    EXPECT_FALSE(row.int64("s"));
    EXPECT_FALSE(row.int64("missing"));
    EXPECT_EQ(select->step(), false);
}

// Scans read columns in place; a value of another storage class must fail, not be converted.
// The same reads under a row's lock, as a long scan takes them.
TEST(Connection, InPlaceReadsMatchTheCopiesAndRefuseOtherClasses)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (i, s, b);"
                                    "INSERT INTO t VALUES (42, 'Grüße', x'00ff10'), ('7', 3, NULL), (NULL, NULL, 'x')"));
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "under the row's lock" : "column by column");
        auto select = connection->prepare("SELECT i, s, b FROM t");
        ASSERT_TRUE(select);
        std::optional<Row::Lock> lock;

        ASSERT_EQ(select->step(), true);
        const Row first = select->row();
        if (held) {
            lock.emplace(first);
        }
        EXPECT_EQ(first.int64At(0, "i"), 42);
        EXPECT_EQ(first.textView(1, "s"), std::string_view("Grüße"));
        const auto bytes = first.blobView(2, "b").value();
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), first.blob("b").value().bytes);
        lock.reset();

        ASSERT_EQ(select->step(), true);
        const Row second = select->row();
        if (held) {
            lock.emplace(second);
        }
        EXPECT_FALSE(second.int64At(0, "i")) << "text is not read as a number";
        EXPECT_FALSE(second.textView(1, "s")) << "a number is not read as text";
        EXPECT_TRUE(second.blobView(2, "b").value().empty()) << "a NULL blob reads as no bytes";
        lock.reset();

        ASSERT_EQ(select->step(), true);
        const Row third = select->row();
        if (held) {
            lock.emplace(third);
        }
        EXPECT_FALSE(third.int64At(0, "i"));
        EXPECT_FALSE(third.textView(1, "s"));
        const auto textInBlob = third.blobView(2, "b");
        ASSERT_FALSE(textInBlob);
        EXPECT_EQ(textInBlob.error().kind, DatabaseError::Kind::decode);
    }
}

// The connection's lock is what keeps another thread's use of it out. A read, or a row's lock,
// that did not give it back would leave the queue's next job waiting for ever.
TEST(Connection, ARowsLockIsHeldOnlyWhileItLives)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (i, s); INSERT INTO t VALUES (1, 'one'), (2, 'two')"));
    const auto anotherThreadCanTakeIt = [&] {
        bool taken = false;
        std::thread([&] {
            sqlite3_mutex* mutex = sqlite3_db_mutex(connection->handle());
            taken = sqlite3_mutex_try(mutex) == SQLITE_OK;
            if (taken) {
                sqlite3_mutex_leave(mutex);
            }
        }).join();
        return taken;
    };
    auto select = connection->prepare("SELECT i, s FROM t");
    ASSERT_TRUE(select);
    ASSERT_EQ(select->step(), true);
    const Row row = select->row();
    EXPECT_EQ(row.textView(1, "s"), std::string_view("one"));
    EXPECT_FALSE(row.int64At(1, "s"));
    EXPECT_TRUE(anotherThreadCanTakeIt()) << "a read alone gives the lock back, also when it fails";
    {
        const Row::Lock lock(row);
        EXPECT_EQ(row.int64At(0, "i"), 1);
        EXPECT_FALSE(row.textView(0, "i"));
        EXPECT_FALSE(anotherThreadCanTakeIt());
    }
    EXPECT_TRUE(anotherThreadCanTakeIt());
    ASSERT_EQ(select->step(), true);
    EXPECT_EQ(select->row().textView(1, "s"), std::string_view("two"));
}

TEST(Connection, BindErrorsSurfaceAtStep)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    auto statement = connection->prepare("SELECT :a");
    ASSERT_TRUE(statement);
    statement->bind(":nope", std::int64_t{1});
    const auto stepped = statement->step();
    ASSERT_FALSE(stepped);
    EXPECT_NE(stepped.error().detail.find(":nope"), std::string::npos);
}

TEST(Connection, CustomFunctionSeesEveryArgumentKind)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->registerFunction("kind_of", 1, true, [](std::span<const SqlValue> args) -> SqlValue {
        return std::int64_t(args[0].index());
    }));
    const std::pair<const char*, std::int64_t> cases[] = {
        {"SELECT kind_of(NULL)", 0}, {"SELECT kind_of(5)", 1}, {"SELECT kind_of(1.5)", 2},
        {"SELECT kind_of('x')", 3},  {"SELECT kind_of(x'00')", 4},
    };
    for (const auto& [sql, kind] : cases) {
        SCOPED_TRACE(sql);
        const auto value = connection->scalar(sql);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, SqlValue{kind});
    }
}

// Only a pointer the caller binds under the registered type reaches the function; another
// type, a value written in SQL or nothing at all gives NULL without calling it.
TEST(Connection, PointerFunctionSeesOnlyItsOwnBoundPointer)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    int calls = 0;
    ASSERT_TRUE(connection->registerPointerFunction("add_to", 2, "test.counter",
                                                    [&](void* pointer, std::span<const SqlValue> args) -> SqlValue {
                                                        ++calls;
                                                        auto& total = *static_cast<std::int64_t*>(pointer);
                                                        total += std::get<std::int64_t>(args[0]);
                                                        return total;
                                                    }));
    std::int64_t total = 10;
    struct Case {
        const char* sql;
        const char* type;  // nullptr: the first parameter is bound as an integer
        SqlValue result;
    };
    const Case cases[] = {
        {"SELECT add_to(?, 5)", "test.counter", std::int64_t {15}},
        {"SELECT add_to(?, 5)", "test.other", SqlNull {}},
        {"SELECT add_to(?, 5)", nullptr, SqlNull {}},
        {"SELECT add_to(NULL, 5)", nullptr, SqlNull {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " " + (c.type ? c.type : "integer"));
        auto statement = connection->prepare(c.sql);
        ASSERT_TRUE(statement);
        if (std::string_view(c.sql).find('?') != std::string_view::npos) {
            if (c.type) {
                statement->bindPointer(1, &total, c.type);
            } else {
                statement->bind(1, std::int64_t(reinterpret_cast<std::intptr_t>(&total)));
            }
        }
        ASSERT_TRUE(*statement->step());
        EXPECT_EQ(statement->row().valueAt(0), c.result);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(total, 15);
}

// A small full-text table whose words share first letters and repeat within rows.
constexpr const char* fullTextRows =
    "CREATE VIRTUAL TABLE t USING fts5(who, what, tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2');"
    "INSERT INTO t VALUES ('Alma', 'alpha beta'), ('Ben', 'alpha alphabet alpine beta gamma delta epsilon'),"
    "  ('Alpha', 'beta beta beta'), ('Cleo', 'gamma'), ('Dana', 'Alpha, again: alpha ALPHA and beta'),"
    "  ('Alpha Beta', 'a longer row that says alpha only once among many other words here'), ('Eve', 'betamax');";

// Statements kept prepared between calls behave as freshly prepared ones: the same text runs
// again inside its own row loop, bindings do not carry over, a failed run leaves nothing behind
// and a table replaced under a kept statement is read as it now is.
// The search ranks by this score in place of bm25 so that a phrase's rows are counted once per
// search, not once per statement: it must equal bm25 to the last bit, or rankings and ties move.
TEST(Connection, FullTextScoreEqualsBm25AndCountsEachPhraseOnce)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->registerFullTextScore("score"));
    ASSERT_TRUE(connection->execute(fullTextRows));
    struct Case {
        const char* match;
        const char* weights;
        std::vector<std::int64_t> phraseRows;  // as counted by the query's own statement
    };
    const Case cases[] = {
        {"\"alpha\"", "0.0, 1.0", {5}},
        {"\"alph\"*", "2.0, 1.0", {5}},  // a prefix reaching several words
        {"\"a\"*", "0.0, 1.0", {5}},  // a prefix index of its own
        {"\"alpha\" \"beta\"*", "2.0, 1.0", {5, 6}},
        {"\"beta\" \"beta\"", "1.0, 1.0", {5, 5}},  // one word twice: two phrases
        {"\"alpha\" OR \"gamma\"", "0.5, 3.0", {5, 2}},
        {"\"alma\"", "", {1}},  // no weights: every column counts once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        const std::string weights = *c.weights ? std::string(", ") + c.weights : std::string();
        const std::string sql = "SELECT rowid, bm25(t" + weights + ") AS expected, score(t, ?2" + weights
            + ") AS actual FROM t WHERE t MATCH ?1 ORDER BY rowid";
        for (const bool known : {false, true}) {
            SCOPED_TRACE(known ? "counts given" : "counts made");
            FullTextPhraseRows phraseRows;
            if (known) {
                phraseRows.rows = c.phraseRows;
            }
            auto select = connection->prepare(sql);
            ASSERT_TRUE(select);
            select->bind(1, std::string(c.match)).bindPointer(2, &phraseRows, fullTextPhraseRowsType);
            int rows = 0;
            while (select->step().value_or(false)) {
                const Row row = select->row();
                const double expected = row.real("expected").value_or(0);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row.real("actual").value_or(1)), std::bit_cast<std::uint64_t>(expected))
                    << "row " << row.int64("rowid").value_or(-1) << " bm25 " << expected;
                ++rows;
            }
            EXPECT_GT(rows, 0);
            EXPECT_EQ(phraseRows.rows, c.phraseRows) << "the counts the score used, kept for the next statement";
        }
    }

    // The counts given are the ones used: a wrong count gives another score.
    FullTextPhraseRows wrong {{1}};
    auto select = connection->prepare("SELECT bm25(t) AS expected, score(t, ?2) AS actual FROM t WHERE t MATCH ?1");
    ASSERT_TRUE(select);
    select->bind(1, std::string("\"alpha\"")).bindPointer(2, &wrong, fullTextPhraseRowsType);
    ASSERT_EQ(select->step(), true);
    EXPECT_NE(select->row().real("actual").value_or(0), select->row().real("expected").value_or(0));

    // Without its counts, or with a pointer of another kind, the statement fails.
    for (const char* type : {"", "another.type"}) {
        auto unbound = connection->prepare("SELECT score(t, ?2) FROM t WHERE t MATCH ?1");
        ASSERT_TRUE(unbound);
        unbound->bind(1, std::string("\"alpha\""));
        if (*type) {
            unbound->bindPointer(2, &wrong, type);
        }
        EXPECT_FALSE(unbound->step()) << type;
    }
}

// The search learns its matching rows and each phrase's idf count from one walk in C instead of
// a statement step per row: both must be what the query's own statements give.
TEST(Connection, FullTextMatchWalkGivesTheMatchingRowsAndEachPhrasesCount)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->registerFullTextMatchWalk("walk"));
    ASSERT_TRUE(connection->execute(
        std::string(fullTextRows) + "DELETE FROM t WHERE rowid = 4;"  // a gap, and a row count that is not the last rowid
        "INSERT INTO t (rowid, who, what) VALUES (900, 'Zed', 'beta alpha'), (77, 'Ann', 'gamma beta');"));
    const auto statementRows = [&](const std::string& match) {
        std::vector<std::int64_t> rows;
        auto select = connection->prepare("SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid");
        select->bind(1, match);
        while (select->step().value_or(false)) {
            rows.push_back(select->row().int64("rowid").value_or(-1));
        }
        return rows;
    };
    struct Case {
        const char* match;
        std::vector<const char*> phrases;  // each alone, as the query holds it
    };
    const Case cases[] = {
        {"\"alpha\"", {"\"alpha\""}},
        {"\"a\"*", {"\"a\"*"}},  // a prefix with an index of its own
        {"\"alph\"*", {"\"alph\"*"}},  // a prefix merged from several words
        {"\"beta\" \"alpha\"*", {"\"beta\"", "\"alpha\"*"}},
        {"\"gamma\" \"beta\" \"alpha\"", {"\"gamma\"", "\"beta\"", "\"alpha\""}},
        {"\"beta\" \"beta\"", {"\"beta\"", "\"beta\""}},  // one word twice: two phrases
        {"\"alpha beta\"", {"\"alpha beta\""}},  // one phrase of two tokens, in that order
        {"\"dana\" \"beta\"*", {"\"dana\"", "\"beta\"*"}},  // a speaker and a word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        FullTextMatches matches;
        auto select = connection->prepare("SELECT walk(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1");
        ASSERT_TRUE(select);
        select->bind(1, std::string(c.match)).bindPointer(2, &matches, fullTextMatchesType);
        ASSERT_EQ(select->step(), true);
        ASSERT_TRUE(matches.walked);
        EXPECT_EQ(matches.rowids, statementRows(c.match));
        std::vector<std::int64_t> counts;
        for (const char* phrase : c.phrases) {
            counts.push_back(std::int64_t(statementRows(phrase).size()));
        }
        EXPECT_EQ(matches.phraseRows.rows, counts);
        EXPECT_EQ(matches.tableRows, 8);
        EXPECT_TRUE(matches.complete);
    }

    // Asked to stop at half the table, one phrase stops at its 4th row (2 x 4 >= 8 rows puts its
    // idf at the floor) and keeps the rows before it; a rarer phrase, or several, walk to the end.
    int stoppedEarly = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("stopping at half: ") + c.match);
        FullTextMatches matches;
        matches.stopAtHalf = true;
        auto select = connection->prepare("SELECT walk(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1");
        select->bind(1, std::string(c.match)).bindPointer(2, &matches, fullTextMatchesType);
        ASSERT_EQ(select->step(), true);
        ASSERT_TRUE(matches.walked);
        std::vector<std::int64_t> rows = statementRows(c.match);
        const bool stops = c.phrases.size() == 1 && rows.size() >= 4;
        if (stops) {
            rows.resize(4);
            ++stoppedEarly;
        }
        EXPECT_EQ(matches.complete, !stops);
        EXPECT_EQ(matches.rowids, rows);
        if (stops) {
            EXPECT_EQ(matches.phraseRows.rows, (std::vector<std::int64_t> {4}));
        }
    }
    EXPECT_GT(stoppedEarly, 0) << "the table gives a phrase in half its rows";

    // No row matches: the function never runs, and nothing claims to be walked.
    FullTextMatches none;
    auto select = connection->prepare("SELECT walk(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1");
    select->bind(1, std::string("\"alpha\" \"cleo\"")).bindPointer(2, &none, fullTextMatchesType);
    EXPECT_EQ(select->step(), false);
    EXPECT_FALSE(none.walked);

    // A walk asked to stop fails the statement, also deep inside a long list of rows.
    ASSERT_TRUE(connection->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)"
                                    "INSERT INTO t (who, what) SELECT 'Many', 'omega' FROM n"));
    int asked = 0;
    FullTextMatches stopped;
    stopped.interrupted = [&] { return ++asked == 2; };
    auto stopping = connection->prepare("SELECT walk(t, ?2) FROM t WHERE t MATCH ?1 LIMIT 1");
    stopping->bind(1, std::string("\"omega\"")).bindPointer(2, &stopped, fullTextMatchesType);
    EXPECT_FALSE(stopping->step());
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(stopped.walked);
}

TEST(Connection, KeptStatementsBehaveAsFreshOnes)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
    const std::string each = "SELECT a FROM t ORDER BY a";
    std::vector<std::int64_t> pairs;
    ASSERT_TRUE(connection->query(each, {}, [&](const Row& outer) -> std::expected<void, DatabaseError> {
        return connection->query(each, {}, [&](const Row& inner) -> std::expected<void, DatabaseError> {
            pairs.push_back(*outer.int64("a") * 10 + *inner.int64("a"));
            return {};
        });
    }));
    EXPECT_EQ(pairs, (std::vector<std::int64_t> {11, 12, 21, 22}));

    const std::string echo = "SELECT ?1, ?2";
    EXPECT_EQ(connection->scalar(echo, {std::int64_t {7}, std::int64_t {8}}).value(), SqlValue {std::int64_t {7}});
    EXPECT_EQ(connection->scalar(echo).value(), std::nullopt) << "the earlier binding is gone";

    const std::string insert = "INSERT INTO t (a) VALUES (?)";
    ASSERT_TRUE(connection->execute("CREATE UNIQUE INDEX t_a ON t(a)"));
    EXPECT_FALSE(connection->run(insert, {std::int64_t {1}}));
    EXPECT_EQ(connection->run(insert, {std::int64_t {3}}).value(), 1);

    ASSERT_TRUE(connection->execute("DROP TABLE t; CREATE TABLE t (b TEXT, a INTEGER); INSERT INTO t VALUES ('x', 5);"));
    std::vector<std::int64_t> after;
    ASSERT_TRUE(connection->query(each, {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
        after.push_back(*row.int64("a"));
        return {};
    }));
    EXPECT_EQ(after, (std::vector<std::int64_t> {5}));
}

TEST(Connection, DoubleQuotedStringLiteralsCanBeRefused)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (a TEXT)"));
    ASSERT_TRUE(connection->setDoubleQuotedStringLiterals(true));
    EXPECT_TRUE(connection->scalar("SELECT \"x\""));
    ASSERT_TRUE(connection->setDoubleQuotedStringLiterals(false));
    EXPECT_FALSE(connection->scalar("SELECT \"x\"")) << "an unknown identifier, not the text x";
    EXPECT_FALSE(connection->execute("CREATE TABLE u (a TEXT CHECK (a <> \"x\"))")) << "nor in schema definitions";
    EXPECT_TRUE(connection->scalar("SELECT \"a\" FROM t")) << "double quotes still name columns";
}

TEST(Connection, RawKeyEncryptsAndOnlyTheSameKeyReadsBack)
{
    TemporaryFolder folder;
    const std::string path = (folder / "keyed.sqlite").string();
    const std::string rightKey = "x'" + std::string(64, 'a') + "'";
    const std::string otherKey = "x'" + std::string(64, 'b') + "'";
    {
        auto connection = Connection::open(path);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->key(rightKey));
        ASSERT_TRUE(connection->execute("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('secret')"));
    }
    const auto readWith = [&](std::optional<std::string> key) -> std::expected<std::optional<SqlValue>, DatabaseError> {
        auto connection = Connection::open(path);
        EXPECT_TRUE(connection);
        if (key) {
            EXPECT_TRUE(connection->key(*key));
        }
        return connection->scalar("SELECT a FROM t");
    };
    EXPECT_EQ(readWith(rightKey).value(), SqlValue{std::string("secret")});
    for (const auto& key : {std::optional<std::string>(otherKey), std::optional<std::string>()}) {
        const auto read = readWith(key);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, DatabaseError::Kind::notADatabase);
    }
}

TEST(DatabaseQueue, WriteCommitsOnSuccessAndRollsBackOnFailure)
{
    auto queue = memoryQueue();
    ASSERT_TRUE(queue->write([](Connection& c) { return c.execute("CREATE TABLE t (v INTEGER NOT NULL)"); }));

    const auto failed = queue->write([](Connection& c) -> std::expected<void, DatabaseError> {
        if (const auto r = c.run("INSERT INTO t VALUES (1)"); !r) {
            return std::unexpected(r.error());
        }
        if (const auto r = c.run("INSERT INTO t VALUES (NULL)"); !r) {  // violates NOT NULL
            return std::unexpected(r.error());
        }
        return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DatabaseError::Kind::constraint);

    EXPECT_THROW(queue->write([](Connection& c) -> std::expected<void, DatabaseError> {
        (void)c.run("INSERT INTO t VALUES (2)");
        throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);

    ASSERT_TRUE(queue->write([](Connection& c) { return c.run("INSERT INTO t VALUES (3)"); }));
    const auto count = queue->read([](Connection& c) { return c.scalar("SELECT group_concat(v) FROM t"); });
    ASSERT_TRUE(count);
    EXPECT_EQ(**count, SqlValue{std::string("3")}) << "only the committed write is kept";
}

TEST(DatabaseQueue, WritesFromManyThreadsAreSerialised)
{
    auto queue = memoryQueue();
    ASSERT_TRUE(queue->write([](Connection& c) { return c.execute("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0)"); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Read-modify-write: loses updates unless the closures run one at a time.
                const auto done = queue->write([](Connection& c) -> std::expected<void, DatabaseError> {
                    const auto n = c.scalar("SELECT n FROM counter");
                    if (!n) {
                        return std::unexpected(n.error());
                    }
                    const auto r = c.run("UPDATE counter SET n = ?", {std::get<std::int64_t>(**n) + 1});
                    if (!r) {
                        return std::unexpected(r.error());
                    }
                    return {};
                });
                EXPECT_TRUE(done);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto n = queue->read([](Connection& c) { return c.scalar("SELECT n FROM counter"); });
    ASSERT_TRUE(n);
    EXPECT_EQ(**n, SqlValue{std::int64_t{400}});
}

Migration sql(std::string identifier, std::string statements)
{
    return {identifier, [statements](Connection& c) { return c.execute(statements); }};
}

TEST(Migrator, AppliesPendingMigrationsOnceInOrder)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    const Migrator migrator({
        sql("v1", "CREATE TABLE a (id INTEGER PRIMARY KEY)"),
        sql("v2", "ALTER TABLE a ADD COLUMN name TEXT"),
        sql("v3", "CREATE TABLE b (a_id INTEGER REFERENCES a(id))"),
    });
    ASSERT_TRUE(migrator.migrate(*connection, std::string("v2")));
    EXPECT_EQ(migrator.appliedIdentifiers(*connection), (std::set<std::string>{"v1", "v2"}));
    ASSERT_TRUE(migrator.migrate(*connection));
    ASSERT_TRUE(migrator.migrate(*connection));  // nothing left: re-running a migration would fail
    EXPECT_EQ(migrator.appliedIdentifiers(*connection), (std::set<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(migrator.isSuperseded(*connection), false);
    EXPECT_EQ(connection->scalar("PRAGMA foreign_keys").value(), std::optional<SqlValue>(std::int64_t{1}));
}

TEST(Migrator, FailureRollsBackThatMigrationAlone)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA foreign_keys = ON"));
    const Migrator migrator({
        sql("v1", "CREATE TABLE parent (id INTEGER PRIMARY KEY)"),
        // Foreign keys are off while it runs, but the violation is caught before commit.
        sql("v2", "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id)); INSERT INTO child VALUES (42)"),
        sql("v3", "CREATE TABLE never (x)"),
    });
    const auto result = migrator.migrate(*connection);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DatabaseError::Kind::migration);
    EXPECT_TRUE(result.error().detail.starts_with("v2"));
    EXPECT_EQ(migrator.appliedIdentifiers(*connection), (std::set<std::string>{"v1"}));
    EXPECT_EQ(connection->scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('child', 'never')").value(),
              std::optional<SqlValue>(std::int64_t{0}));
    EXPECT_EQ(connection->scalar("PRAGMA foreign_keys").value(), std::optional<SqlValue>(std::int64_t{1}));
    EXPECT_FALSE(connection->isInTransaction());
}

TEST(Migrator, ProgressCountsOnlyPendingMigrationsAndTheirOwnReports)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    Migration reporting{"v3", {}, [](Connection& c, const MigrationStepProgress& progress) {
                            progress(0.5);
                            return c.execute("CREATE TABLE c (x)");
                        }};
    const Migrator migrator({sql("v1", "CREATE TABLE a (x)"), sql("v2", "CREATE TABLE b (x)"), reporting});
    ASSERT_TRUE(migrator.migrate(*connection, std::string("v1")));
    std::vector<std::pair<std::string, double>> heard;
    ASSERT_TRUE(migrator.migrate(*connection, std::nullopt, [&](const MigrationProgress& progress) {
        EXPECT_EQ(progress.pending, 2u);
        heard.emplace_back(progress.identifier, progress.fraction());
    }));
    const std::vector<std::pair<std::string, double>> expected{{"v2", 0.0}, {"v3", 0.5}, {"v3", 0.75}, {"v3", 1.0}};
    EXPECT_EQ(heard, expected);
    heard.clear();
    ASSERT_TRUE(migrator.migrate(*connection, std::nullopt, [&](const MigrationProgress& progress) {
        heard.emplace_back(progress.identifier, progress.fraction());
    }));
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, double>>{{"", 1.0}})) << "nothing pending is all done";
}

TEST(Migrator, UnknownIdentifierMeansSuperseded)
{
    auto connection = Connection::open("");
    ASSERT_TRUE(connection);
    const Migrator older({sql("v1", "CREATE TABLE a (x)")});
    const Migrator newer({sql("v1", "CREATE TABLE a (x)"), sql("v2", "CREATE TABLE b (x)")});
    EXPECT_EQ(older.isSuperseded(*connection), false) << "no ledger yet";
    ASSERT_TRUE(newer.migrate(*connection));
    EXPECT_EQ(older.isSuperseded(*connection), true);
    EXPECT_EQ(newer.isSuperseded(*connection), false);
}

TEST(DatabaseValues, DatesReadInEverySQLiteForm)
{
    using namespace std::chrono;
    const auto at = [](int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return dbvalue::Timestamp(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) + minutes(mi)
                                  + seconds(s) + milliseconds(ms));
    };
    struct Case {
        SqlValue value;
        std::optional<dbvalue::Timestamp> expected;
    };
    const Case cases[] = {
        {std::string("2025-03-07 14:05:09.123"), at(2025, 3, 7, 14, 5, 9, 123)},
        {std::string("2025-03-07 14:05:09"), at(2025, 3, 7, 14, 5, 9)},
        {std::string("2025-03-07 14:05"), at(2025, 3, 7, 14, 5)},
        {std::string("2025-03-07T14:05:09.5"), at(2025, 3, 7, 14, 5, 9, 500)},
        {std::string("2025-03-07"), at(2025, 3, 7)},
        {std::string("2025-03-07 14:05:09Z"), at(2025, 3, 7, 14, 5, 9)},
        {std::string("2025-03-07 16:05:09+02:00"), at(2025, 3, 7, 14, 5, 9)},
        {std::int64_t{86400}, at(1970, 1, 2)},
        {1.5, at(1970, 1, 1, 0, 0, 1, 500)},
        {std::string("14:05:09"), std::nullopt},
        {std::string("2025-02-30"), std::nullopt},
        {std::string("2025-03-07 14:05:09 junk"), std::nullopt},
        {SqlNull{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::visit([](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return v;
            else return "non-text";
        }, c.value));
        const auto parsed = dbvalue::parseDate(c.value, "created_at");
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
    EXPECT_EQ(dbvalue::formatDate(at(2025, 3, 7, 14, 5, 9, 123)), "2025-03-07 14:05:09.123");
}

TEST(DatabaseValues, Float32VectorsAreLittleEndianBinary32)
{
    const std::vector<float> values{1.0f, -2.5f, 0.0f};
    const SqlBlob blob = dbvalue::encodeFloat32Vector(values);
    ASSERT_EQ(blob.bytes.size(), 12u);
    EXPECT_EQ((std::vector<std::uint8_t>(blob.bytes.begin(), blob.bytes.begin() + 4)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f}));
    EXPECT_EQ(dbvalue::decodeFloat32Vector(blob), values);
    EXPECT_FALSE(dbvalue::decodeFloat32Vector(SqlBlob{{1, 2, 3}}));
}

TEST(DatabaseValues, StringListsAreCompactJson)
{
    const std::vector<std::string> values{"a b", "c\"d"};
    EXPECT_EQ(dbvalue::encodeStringList(values), R"(["a b","c\"d"])");
    EXPECT_EQ(dbvalue::decodeStringList(R"(["a b", "c\"d"])"), values);
    EXPECT_FALSE(dbvalue::decodeStringList(R"(["a", 1])"));
    EXPECT_FALSE(dbvalue::decodeStringList("{}"));
}

TEST(DatabaseError, TransientConditionsAreToldApartFromDamage)
{
    const struct {
        int code;
        bool transient;
    } cases[] = {
        {5, true},     // busy
        {517, true},   // busy (snapshot): extended codes count by their primary code
        {6, true},     // locked
        {13, true},    // disk full
        {8, true},     // read-only
        {26, false},   // not a database
        {11, false},   // corrupt
        {1, false},    // a statement error, such as a clashing table in a migration
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(makeDatabaseError(c.code, "").isTransient(), c.transient);
    }
    EXPECT_FALSE((DatabaseError{DatabaseError::Kind::decode, 0, "x"}.isTransient()));
    // A full disk says so, not that "a database operation failed".
    EXPECT_EQ(makeDatabaseError(13, "database or disk is full").userMessage(),
              "The disk that holds Tallyhollow's data is full. Free up space, then try again.");

    TemporaryFolder folder;
    const std::string path = (folder / "locked.sqlite").string();
    auto holder = Connection::open(path);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("CREATE TABLE t (a); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"));
    auto other = Connection::open(path);
    ASSERT_TRUE(other);
    const auto blocked = other->scalar("SELECT COUNT(*) FROM t");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().isTransient());
}

TEST(Connection, CheckpointOnCloseCanBeHeldBack)
{
    for (const bool checkpoint : {true, false}) {
        SCOPED_TRACE(checkpoint);
        TemporaryFolder folder;
        const std::string path = (folder / "wal.sqlite").string();
        {
            auto connection = Connection::open(path);
            ASSERT_TRUE(connection);
            ASSERT_TRUE(connection->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
            ASSERT_TRUE(connection->setCheckpointOnClose(checkpoint));
        }
        EXPECT_EQ(std::filesystem::exists(path + "-wal"), !checkpoint);
        auto reopened = Connection::open(path);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->scalar("SELECT COUNT(*) FROM t").value(), SqlValue{std::int64_t{1}}) << "nothing lost either way";
    }
}

}  // namespace
