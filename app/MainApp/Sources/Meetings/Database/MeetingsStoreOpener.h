#pragma once

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsVaultMigrator.h"
#include "Vault/MeetingsStoreLayout.h"
#include "Vault/MeetingsVaultFailure.h"
#include "Vault/VaultKeys.h"

#include <iosfwd>
#include <memory>
#include <optional>

// What opening the meetings database at start-up gave: a database (the vault or the plaintext
// file), an empty in-memory one standing in for a plaintext file that would not open, or a
// refusal with its reason.
class MeetingsStoreOpenResult {
public:
    enum class Kind { opened, inMemoryFallback, refused };

    static MeetingsStoreOpenResult opened(std::shared_ptr<MeetingsDatabase> database)
    {
        return {Kind::opened, std::move(database), std::nullopt};
    }
    static MeetingsStoreOpenResult inMemoryFallback(std::shared_ptr<MeetingsDatabase> database)
    {
        return {Kind::inMemoryFallback, std::move(database), std::nullopt};
    }
    static MeetingsStoreOpenResult refused(MeetingsVaultFailure failure) { return {Kind::refused, nullptr, failure}; }

    Kind kind() const noexcept { return m_kind; }
    // Present unless refused.
    const std::shared_ptr<MeetingsDatabase>& database() const noexcept { return m_database; }
    // Present only when refused.
    std::optional<MeetingsVaultFailure> failure() const noexcept { return m_failure; }

private:
    MeetingsStoreOpenResult(Kind kind, std::shared_ptr<MeetingsDatabase> database,
                            std::optional<MeetingsVaultFailure> failure)
        : m_kind(kind)
        , m_database(std::move(database))
        , m_failure(failure)
    {
    }

    Kind m_kind;
    std::shared_ptr<MeetingsDatabase> m_database;
    std::optional<MeetingsVaultFailure> m_failure;
};

std::ostream& operator<<(std::ostream& os, MeetingsStoreOpenResult::Kind kind);

// Opens the one meetings database at start-up, deciding by which of the three files exist and
// whether the vault gave a database key; moves a plaintext database into the vault when due and
// clears what an abandoned move left. Synchronous; never fails: a refusal is a result. A
// refusal touches no file, so the right key later finds everything intact.
namespace MeetingsStoreOpener {

MeetingsStoreOpenResult open(const MeetingsStoreLayout& layout, const std::optional<VaultDatabaseKey>& key,
                             const MeetingsVaultMigrator::StepObserver& migrationObserver = {},
                             const MigrationObserver& schemaProgress = {});

}  // namespace MeetingsStoreOpener
