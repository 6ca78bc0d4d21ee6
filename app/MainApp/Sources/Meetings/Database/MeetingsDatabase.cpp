#include "Meetings/Database/MeetingsDatabase.h"

#include "Support/Database/DatabaseFiles.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Support/Logging.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

TALLYHOLLOW_LOG(meetingsDatabaseLog, "MeetingsDatabase")

// SQLCipher's raw-key literal: x'<64 lower-case hex digits>'. The caller wipes it.
void formatRawKey(const MeetingsDatabase::DatabaseKey& key, std::string& literal)
{
    static constexpr char digits[] = "0123456789abcdef";
    literal.reserve(3 + key.size() * 2);  // one allocation, so no stale copy is left behind
    literal = "x'";
    for (const std::uint8_t byte : key) {
        literal += digits[byte >> 4];
        literal += digits[byte & 0x0F];
    }
    literal += '\'';
}

struct WipedKey {
    explicit WipedKey(const MeetingsDatabase::DatabaseKey& key) : bytes(key) {}
    ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    MeetingsDatabase::DatabaseKey bytes;
};

class WipedString {
public:
    WipedString() = default;
    ~WipedString() { OPENSSL_cleanse(m_text.data(), m_text.capacity()); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    std::string& text() noexcept { return m_text; }

private:
    std::string m_text;
};

std::expected<void, DatabaseError> expectRow(std::expected<std::optional<SqlValue>, DatabaseError> value,
                                             const char* what)
{
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!*value) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::open, 0, what});
    }
    return {};
}

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

MeetingsDatabase::MeetingsDatabase(OpenToken, std::unique_ptr<DatabaseQueue> queue)
    : m_dbQueue(std::move(queue)), m_askKeep(makeAskVectorKeep())
{
}

MeetingsDatabase::~MeetingsDatabase() = default;

std::expected<void, DatabaseError> MeetingsDatabase::prepareConnection(Connection& connection, JournalMode journal,
                                                                       const DatabaseKey* key)
{
    // A statement that finds the database locked fails at once.
    if (const auto done = connection.execute("PRAGMA busy_timeout = 0"); !done) {
        return done;
    }
    if (const auto done = connection.setDoubleQuotedStringLiterals(false); !done) {
        return done;
    }
    if (const auto done = connection.execute("PRAGMA foreign_keys = ON"); !done) {
        return done;
    }
    if (const auto done = expectRow(connection.scalar("PRAGMA cipher_version"), "not SQLCipher"); !done) {
        return done;
    }
    if (key) {
        WipedString literal;
        formatRawKey(*key, literal.text());
        if (const auto done = connection.key(literal.text()); !done) {
            return done;
        }
    }
    // Renames leave other tables' references naming the old table (migrations 18 and 20).
    if (const auto done = connection.execute("PRAGMA legacy_alter_table = ON"); !done) {
        return done;
    }
    // Every page read from an encrypted file is decrypted again unless it is cached; searches
    // read the same index pages once per excerpt statement, so the cache holds 32 MiB.
    if (const auto done = connection.execute("PRAGMA cache_size = -32768"); !done) {
        return done;
    }
    if (journal == JournalMode::writeAheadLog) {
        if (const auto done = connection.execute("PRAGMA journal_mode = WAL"); !done) {
            return done;
        }
    }
    if (const auto done =
            connection.registerFunction("tallyhollow_has_summary", 1, true,
                                        [](std::span<const SqlValue> arguments) -> SqlValue {
                                            return MeetingSummaryMarkdown::hasReadableSummary(arguments[0]);
                                        });
        !done) {
        return done;
    }
    if (const auto done = registerSearchFunctions(connection); !done) {
        return done;
    }
    // A wrong key, a missing key or a file that is not a database fails here.
    auto probe = connection.prepare("SELECT * FROM sqlite_master LIMIT 1");
    if (!probe) {
        return std::unexpected(probe.error());
    }
    if (const auto stepped = probe->step(); !stepped) {
        return std::unexpected(stepped.error());
    }
    return {};
}

std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> MeetingsDatabase::open(
    const std::filesystem::path& path, const DatabaseKey* key, const MigrationObserver& progress)
{
    std::error_code folderError;
    std::filesystem::create_directories(path.parent_path(), folderError);
    if (folderError) {
        return std::unexpected(
            MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::folderUnavailable, folderError.value()));
    }
    dbfiles::createOwnerOnlyIfMissing(path);
    auto queue = DatabaseQueue::open(
        path.string(),
        [key](Connection& connection) { return prepareConnection(connection, JournalMode::writeAheadLog, key); },
        "com.tallyhollow.meetings-db");
    if (!queue) {
        qCWarning(meetingsDatabaseLog).noquote()
            << logging::Line("meetings_db_open_failed").field("sqlite", queue.error().sqliteCode);
        return std::unexpected(queue.error());
    }
    if (const auto migrated = migrateOrRefuse(**queue, progress); !migrated) {
        return std::unexpected(migrated.error());
    }
    auto database = std::make_shared<MeetingsDatabase>(OpenToken {}, std::move(*queue));
    database->seedBuiltInTemplates();
    dbfiles::restrictToOwner(path);
    // Read connections open later, on the first scan that uses them, so the key stays with
    // them until the handle closes; it is wiped then.
    std::shared_ptr<const WipedKey> readerKey = key ? std::make_shared<const WipedKey>(*key) : nullptr;
    database->m_readers = std::make_unique<ReadConnections>(
        path.string(),
        [readerKey](Connection& connection) -> std::expected<void, DatabaseError> {
            // The file is already in write-ahead-log mode; a read-only connection leaves it so.
            if (const auto done = prepareConnection(connection, JournalMode::sqliteDefault,
                                                    readerKey ? &readerKey->bytes : nullptr);
                !done) {
                return done;
            }
            // A reader meets a lock only while the log is recovered or restarted: it waits a
            // moment rather than fail a question. A scan streams far more pages than a cache
            // holds, so each reader keeps one just big enough for the trees' inner pages.
            return connection.execute("PRAGMA busy_timeout = 1000; PRAGMA cache_size = -2048");
        },
        "com.tallyhollow.meetings-db.reader");
    return database;
}

std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> MeetingsDatabase::openInMemory()
{
    auto queue = DatabaseQueue::open(
        "", [](Connection& connection) { return prepareConnection(connection, JournalMode::sqliteDefault, nullptr); },
        "com.tallyhollow.meetings-db.memory");
    if (!queue) {
        return std::unexpected(queue.error());
    }
    // A new in-memory database has nothing to refuse.
    const auto migrated =
        (*queue)->withConnection([](Connection& connection) { return migrator().migrate(connection); });
    if (!migrated) {
        return std::unexpected(migrated.error());
    }
    auto database = std::make_shared<MeetingsDatabase>(OpenToken {}, std::move(*queue));
    database->seedBuiltInTemplates();
    return database;
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::migrateOrRefuse(DatabaseQueue& queue,
                                                                          const MigrationObserver& progress)
{
    return queue.withConnection([&progress](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto superseded = migrator().isSuperseded(connection);
        if (!superseded) {
            return std::unexpected(superseded.error());
        }
        if (*superseded) {
            qCWarning(meetingsDatabaseLog).noquote()
                << logging::Line("meetings_db_refused").note("the file records migrations this build does not know");
            return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::archiveFromNewerVersion));
        }
        const auto before = migrator().appliedIdentifiers(connection);
        const auto migrated = migrator().migrate(connection, std::nullopt, progress);
        if (!migrated) {
            qCWarning(meetingsDatabaseLog).noquote()
                << logging::Line("meetings_db_migration_failed").field("detail", migrated.error().detail);
            return std::unexpected(migrated.error());
        }
        if (before && before->size() < migrator().migrations().size()) {
            qCInfo(meetingsDatabaseLog).noquote() << logging::Line("meetings_db_migrated")
                                                         .field("from", before->size())
                                                         .field("to", migrator().migrations().size());
        }
        return {};
    });
}

void MeetingsDatabase::seedBuiltInTemplates()
{
    const auto synced = m_dbQueue->write(
        [](Connection& connection) { return syncBuiltInTemplates(connection, ProtocolTemplateCatalog::all(), now()); });
    if (!synced) {
        // The handle stays usable: templates are synchronised again at the next open.
        qCCritical(meetingsDatabaseLog).noquote()
            << logging::Line("builtin_template_sync_failed").field("error", synced.error().detail);
    }
}
