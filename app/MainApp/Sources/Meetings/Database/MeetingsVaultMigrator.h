#pragma once

#include "Support/Database/Migrator.h"
#include "Vault/MeetingsStoreLayout.h"
#include "Vault/VaultKeys.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

// Removes a database file, then its "-wal" and "-shm" companions, each on its own; every
// failure (a missing file included) is ignored.
void removeMeetingsDatabaseFile(const std::filesystem::path& file);

struct MeetingsVaultMigrationError {
    enum class Kind {
        sourceUnopenable,   // the plaintext database would not open or migrate (a newer build's file too)
        database,           // the export or the check of the copy failed in SQLite
        parityCheckFailed,  // the copy does not hold what the source holds, or is not encrypted
        moveFailed,         // the checked copy could not be put in place
    };
    Kind kind = Kind::database;
    std::string detail;  // what the check found, or SQLite's message; never key material
    int systemError = 0;  // errno, for moveFailed

    std::string userMessage() const;
    friend bool operator==(const MeetingsVaultMigrationError&, const MeetingsVaultMigrationError&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetingsVaultMigrationError& error);

// Moves a plaintext meetings database into the encrypted vault database, once: brings it to the
// current schema, exports it into the staging file under the key, proves the copy has the same
// rows and is encrypted, moves it into place and deletes the plaintext file. Every state a crash
// can leave is resolved by the opener at the next start.
namespace MeetingsVaultMigrator {

// Five row counts that the source and the copy must share.
struct Census {
    std::int64_t meetings = 0;
    std::int64_t turns = 0;
    std::int64_t artifacts = 0;
    std::int64_t profiles = 0;
    std::int64_t searchRows = 0;

    // "12 meetings, 840 turns, 61 artifacts, 3 profiles, 12 indexed".
    std::string text() const;
    friend bool operator==(const Census&, const Census&) = default;
};

// The points between the steps; tests stop the migration there as a crash would.
enum class Step {
    stagingCleared,  // before the export
    exported,        // the copy is written, not yet checked
    copyVerified,    // after the export and its check, before the move
    copyInPlace,     // after the move, before the plaintext file is deleted
};
using StepObserver = std::function<void(Step step, const MeetingsStoreLayout& layout)>;

[[nodiscard]] std::expected<void, MeetingsVaultMigrationError> migrate(const MeetingsStoreLayout& layout,
                                                                      const VaultDatabaseKey& key,
                                                                      const StepObserver& observer = {},
                                                                      const MigrationObserver& schemaProgress = {});

}  // namespace MeetingsVaultMigrator
