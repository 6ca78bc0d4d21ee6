// Runs the plaintext-to-vault migration in the data folder given and ends the process at the
// step named, the way a crash or a power cut would (no destructors, no cleanup).
//   meetings_vault_crash <data folder> <stagingCleared|exported|copyVerified|copyInPlace> <64 hex digits>
#include "Meetings/Database/MeetingsVaultMigrator.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 4 || std::string_view(argv[3]).size() != 64) {
        std::fputs("usage: meetings_vault_crash <data folder> <step> <key hex>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string_view stopAt = argv[2];
    std::array<std::uint8_t, 32> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::from_chars(argv[3] + 2 * i, argv[3] + 2 * i + 2, bytes[i], 16);
    }
    const VaultDatabaseKey key(bytes);
    const MeetingsStoreLayout layout {folder / "meetings.sqlite", folder / "vault.sqlite",
                                      folder / "vault.sqlite.migrating"};
    const auto name = [](MeetingsVaultMigrator::Step step) -> std::string_view {
        switch (step) {
        case MeetingsVaultMigrator::Step::stagingCleared:
            return "stagingCleared";
        case MeetingsVaultMigrator::Step::exported:
            return "exported";
        case MeetingsVaultMigrator::Step::copyVerified:
            return "copyVerified";
        case MeetingsVaultMigrator::Step::copyInPlace:
            return "copyInPlace";
        }
        return {};
    };
    const auto migrated = MeetingsVaultMigrator::migrate(
        layout, key, [&](MeetingsVaultMigrator::Step step, const MeetingsStoreLayout&) {
            if (name(step) == stopAt) {
                ::_exit(0);
            }
        });
    std::fputs(migrated ? "the migration finished without reaching the step\n" : "the migration failed\n", stderr);
    return 1;
}
