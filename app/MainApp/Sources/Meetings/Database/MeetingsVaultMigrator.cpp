#include "Meetings/Database/MeetingsVaultMigrator.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Logging.h"
#include "Vault/VaultCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

TALLYHOLLOW_LOG(meetingsStoreLog, "MeetingsStore")

using Error = MeetingsVaultMigrationError;
using MeetingsVaultMigrator::Census;

Error databaseError(const DatabaseError& error)
{
    return Error {Error::Kind::database, error.detail, 0};
}

Error parityError(std::string detail)
{
    return Error {Error::Kind::parityCheckFailed, std::move(detail), 0};
}

// A string whose bytes are wiped when it goes: it holds the key literal.
class WipedString {
public:
    WipedString() = default;
    ~WipedString() { vaultcrypto::secureWipe(m_text.data(), m_text.capacity()); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    std::string& text() noexcept { return m_text; }

private:
    std::string m_text;
};

std::expected<Census, DatabaseError> takeCensus(Connection& connection)
{
    std::array<std::int64_t, 5> counts {};
    const std::array<const char*, 5> tables = {"meeting", "transcript_turn", "artifact", "speaker_profile",
                                               "meeting_search"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto value = connection.scalar(std::string("SELECT count(*) FROM ") + tables[i]);
        if (!value) {
            return std::unexpected(value.error());
        }
        const auto* count = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
        counts[i] = count ? *count : -1;
    }
    return Census {counts[0], counts[1], counts[2], counts[3], counts[4]};
}

std::string quotedPath(const std::filesystem::path& path)
{
    std::string quoted;
    for (const char c : path.string()) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';  // an apostrophe in the path must not end the literal
        }
    }
    return quoted;
}

std::expected<Census, Error> exportCopy(const MeetingsStoreLayout& layout, const VaultDatabaseKey& key,
                                        const MigrationObserver& schemaProgress)
{
    {
        // Brings the source to the current schema first; a newer build's file stops here.
        const auto source = MeetingsDatabase::open(layout.plaintext, nullptr, schemaProgress);
        if (!source) {
            std::ostringstream detail;
            detail << source.error();
            return std::unexpected(Error {Error::Kind::sourceUnopenable, detail.str(), 0});
        }
    }
    // Prepared like every meetings connection, so the copy sees the same functions and settings.
    auto queue = DatabaseQueue::open(
        layout.plaintext.string(),
        [](Connection& connection) {
            return MeetingsDatabase::prepareConnection(connection, MeetingsDatabase::JournalMode::writeAheadLog,
                                                       nullptr);
        },
        "com.tallyhollow.meetings-db.export");
    if (!queue) {
        return std::unexpected(databaseError(queue.error()));
    }
    const auto census = (*queue)->read([](Connection& connection) { return takeCensus(connection); });
    if (!census) {
        return std::unexpected(databaseError(census.error()));
    }
    const auto exported = (*queue)->withConnection([&](Connection& connection) -> std::expected<void, DatabaseError> {
        // Changes still in the -wal file are folded into the main file, so the export sees them.
        if (const auto done = connection.execute("PRAGMA wal_checkpoint(TRUNCATE)"); !done) {
            return done;
        }
        WipedString attach;
        WipedString literal;
        literal.text() = key.sqlcipherLiteral();
        attach.text().reserve(64 + layout.staging.string().size() * 2 + literal.text().size());
        attach.text() = "ATTACH DATABASE '";
        attach.text() += quotedPath(layout.staging);
        attach.text() += "' AS vault KEY \"";
        attach.text() += literal.text();
        attach.text() += '"';
        auto statement = connection.prepare(attach.text());
        if (!statement) {
            return std::unexpected(statement.error());
        }
        if (const auto done = statement->run(); !done) {
            return done;
        }
        if (const auto done = connection.execute("SELECT sqlcipher_export('vault')"); !done) {
            (void)connection.execute("DETACH DATABASE vault");
            return done;
        }
        return connection.execute("DETACH DATABASE vault");
    });
    if (!exported) {
        return std::unexpected(databaseError(exported.error()));
    }
    return *census;
}

std::expected<void, Error> checkCopy(const std::filesystem::path& staging, const VaultDatabaseKey& key,
                                     const Census& expected)
{
    {
        const auto rawKey = key.rawArray();
        auto queue = DatabaseQueue::open(
            staging.string(),
            [&rawKey](Connection& connection) {
                return MeetingsDatabase::prepareConnection(connection, MeetingsDatabase::JournalMode::sqliteDefault,
                                                           &rawKey);
            },
            "com.tallyhollow.meetings-db.verify");
        if (!queue) {
            return std::unexpected(databaseError(queue.error()));
        }
        const auto found = (*queue)->read([](Connection& connection) { return takeCensus(connection); });
        if (!found) {
            return std::unexpected(databaseError(found.error()));
        }
        if (*found != expected) {
            return std::unexpected(parityError(expected.text() + " became " + found->text()));
        }
    }
    std::ifstream file(staging, std::ios::binary);
    if (!file) {
        return std::unexpected(Error {Error::Kind::database, "the copy could not be read", 0});
    }
    std::array<char, 16> header {};
    file.read(header.data(), header.size());
    static constexpr char plaintextHeader[16] = "SQLite format 3";  // and its terminating zero byte
    if (file.gcount() == std::streamsize(header.size())
        && std::equal(header.begin(), header.end(), std::begin(plaintextHeader))) {
        return std::unexpected(parityError("the vault was written in plaintext"));
    }
    return {};
}

std::expected<void, Error> verify(const std::filesystem::path& staging, const VaultDatabaseKey& key,
                                  const Census& expected)
{
    auto checked = checkCopy(staging, key, expected);
    if (!checked) {
        removeMeetingsDatabaseFile(staging);  // a copy that failed its check is never kept
    }
    return checked;
}

// Never over an existing vault: the opener only migrates when there is none. Returns errno.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // A file system without no-replace renames: link and unlink keep the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    (void)::unlink(from.c_str());
    return 0;
}

// The rename must be on disk before the source it replaces is deleted.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void removeMeetingsDatabaseFile(const std::filesystem::path& file)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(file.string() + suffix), ignored);
    }
}

std::string MeetingsVaultMigrationError::userMessage() const
{
    switch (kind) {
    case Kind::sourceUnopenable:
        return "Your meetings couldn't be opened to move them into the vault: " + detail;
    case Kind::database:
        return "Your meetings couldn't be copied into the vault: " + detail;
    case Kind::parityCheckFailed:
        return "The copy of your meetings in the vault didn't match: " + detail;
    case Kind::moveFailed:
        return "The vault copy of your meetings couldn't be put in place (error " + std::to_string(systemError) + ").";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const MeetingsVaultMigrationError& error)
{
    return os << error.userMessage();
}

std::string MeetingsVaultMigrator::Census::text() const
{
    return std::to_string(meetings) + " meetings, " + std::to_string(turns) + " turns, " + std::to_string(artifacts)
           + " artifacts, " + std::to_string(profiles) + " profiles, " + std::to_string(searchRows) + " indexed";
}

std::expected<void, MeetingsVaultMigrationError> MeetingsVaultMigrator::migrate(const MeetingsStoreLayout& layout,
                                                                               const VaultDatabaseKey& key,
                                                                               const StepObserver& observer,
                                                                               const MigrationObserver& schemaProgress)
{
    const auto reached = [&](Step step) {
        if (observer) {
            observer(step, layout);
        }
    };
    removeMeetingsDatabaseFile(layout.staging);  // never reuse an earlier attempt's copy
    reached(Step::stagingCleared);

    const auto census = exportCopy(layout, key, schemaProgress);
    if (!census) {
        return std::unexpected(census.error());
    }
    reached(Step::exported);
    if (const auto verified = verify(layout.staging, key, *census); !verified) {
        return verified;
    }
    reached(Step::copyVerified);

    if (const int moved = moveWithoutReplacing(layout.staging, layout.vault); moved != 0) {
        return std::unexpected(Error {Error::Kind::moveFailed, {}, moved});
    }
    syncFolder(layout.vault.parent_path());
    reached(Step::copyInPlace);

    removeMeetingsDatabaseFile(layout.plaintext);
    removeMeetingsDatabaseFile(layout.staging);  // companions the staging file left behind
    (void)::chmod(layout.vault.c_str(), 0600);
    qCInfo(meetingsStoreLog, "meetings store migrated into the vault");
    return {};
}
