#pragma once

#include "Support/AppPaths.h"

#include <filesystem>

// The three files of the meetings database, all directly in the data folder.
struct MeetingsStoreLayout {
    std::filesystem::path plaintext;  // "meetings.sqlite"
    std::filesystem::path vault;      // "vault.sqlite"
    std::filesystem::path staging;    // "vault.sqlite.migrating"

    static MeetingsStoreLayout from(const AppPaths& paths)
    {
        return {paths.meetingsDB, paths.vaultDB, paths.vaultDBStaging};
    }
    friend bool operator==(const MeetingsStoreLayout&, const MeetingsStoreLayout&) = default;
};
