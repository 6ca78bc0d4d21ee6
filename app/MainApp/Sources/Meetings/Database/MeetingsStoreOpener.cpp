#include "Meetings/Database/MeetingsStoreOpener.h"

#include "Support/Logging.h"

#include <QString>

#include <ostream>
#include <sstream>

namespace {

TALLYHOLLOW_LOG(storeOpenerLog, "MeetingsStore")

bool fileExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

template <class Error>
QString describe(const Error& error)
{
    std::ostringstream text;
    text << error;
    return QString::fromStdString(text.str());
}

MeetingsStoreOpenResult openVault(const MeetingsStoreLayout& layout, const VaultDatabaseKey& key,
                                  const MigrationObserver& schemaProgress)
{
    const auto rawKey = key.rawArray();
    auto database = MeetingsDatabase::open(layout.vault, &rawKey, schemaProgress);
    if (database) {
        // A vault that opens is the one database: a plaintext file beside it is a finished
        // migration's leftover (or a crash just after the move), and so is a staging file.
        removeMeetingsDatabaseFile(layout.plaintext);
        removeMeetingsDatabaseFile(layout.staging);
        return MeetingsStoreOpenResult::opened(std::move(*database));
    }
    if (database.error().kind == MeetingsDatabaseError::Kind::archiveFromNewerVersion) {
        qCCritical(storeOpenerLog, "vault was written by a newer Tallyhollow");
        return MeetingsStoreOpenResult::refused(MeetingsVaultFailure::archiveFromNewerVersion);
    }
    qCCritical(storeOpenerLog).noquote() << QStringLiteral("vault would not open: ") + describe(database.error());
    return MeetingsStoreOpenResult::refused(MeetingsVaultFailure::vaultUnreadable);
}

MeetingsStoreOpenResult openPlaintext(const std::filesystem::path& path, const MigrationObserver& schemaProgress)
{
    auto database = MeetingsDatabase::open(path, nullptr, schemaProgress);
    if (database) {
        return MeetingsStoreOpenResult::opened(std::move(*database));
    }
    if (database.error().kind == MeetingsDatabaseError::Kind::archiveFromNewerVersion) {
        qCCritical(storeOpenerLog, "archive was written by a newer Tallyhollow");
        return MeetingsStoreOpenResult::refused(MeetingsVaultFailure::archiveFromNewerVersion);
    }
    // A damaged plaintext file is left as it is; the application runs on an empty database
    // that saves nothing.
    qCCritical(storeOpenerLog).noquote() << QStringLiteral("meetings_db_open_failed path=%1 — falling back to in-memory")
                                                  .arg(QString::fromStdString(path.string()));
    auto memory = MeetingsDatabase::openInMemory();
    if (!memory) {
        qFatal("Unable to open meetings database (on-disk and in-memory both failed)");
    }
    return MeetingsStoreOpenResult::inMemoryFallback(std::move(*memory));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, MeetingsStoreOpenResult::Kind kind)
{
    switch (kind) {
    case MeetingsStoreOpenResult::Kind::opened:
        return os << "opened";
    case MeetingsStoreOpenResult::Kind::inMemoryFallback:
        return os << "inMemoryFallback";
    case MeetingsStoreOpenResult::Kind::refused:
        return os << "refused";
    }
    return os;
}

MeetingsStoreOpenResult MeetingsStoreOpener::open(const MeetingsStoreLayout& layout,
                                                  const std::optional<VaultDatabaseKey>& key,
                                                  const MeetingsVaultMigrator::StepObserver& migrationObserver,
                                                  const MigrationObserver& schemaProgress)
{
    if (fileExists(layout.vault)) {
        if (key) {
            return openVault(layout, *key, schemaProgress);
        }
        qCCritical(storeOpenerLog, "vault present but this process has no key");
        return MeetingsStoreOpenResult::refused(MeetingsVaultFailure::keyMissingButVaultExists);
    }
    if (fileExists(layout.staging)) {
        qCInfo(storeOpenerLog, "discarding an unfinished vault migration");
        removeMeetingsDatabaseFile(layout.staging);
    }
    const bool hasPlaintext = fileExists(layout.plaintext);
    if (!key) {
        return openPlaintext(layout.plaintext, schemaProgress);
    }
    if (hasPlaintext) {
        if (const auto migrated = MeetingsVaultMigrator::migrate(layout, *key, migrationObserver, schemaProgress);
            !migrated) {
            qCCritical(storeOpenerLog).noquote()
                << QStringLiteral("vault migration failed: ") + describe(migrated.error());
            return MeetingsStoreOpenResult::refused(MeetingsVaultFailure::migrationFailed);
        }
    }
    return openVault(layout, *key, schemaProgress);
}
