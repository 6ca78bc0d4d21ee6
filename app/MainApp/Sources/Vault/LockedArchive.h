#pragma once

#include "Vault/MeetingsStoreLayout.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Sets the locked vault database aside into a dated folder beside it ("vault.locked-" +
// "yyyyMMdd-HHmmss", UTC), finds the latest such folder, and puts it back. The files that
// move are "vault.sqlite", its "-wal" and "-shm" companions and "transfer-envelope.json" (the
// envelope belongs to that vault: left behind, it would offer a stale code), each only when it
// exists. No move ever replaces a file, and a move that fails halfway is undone.
class LockedArchive {
public:
    static constexpr std::string_view folderPrefix = "vault.locked-";

    struct Entry {
        std::filesystem::path directory;
        std::string stamp;  // the text after the prefix
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Failure {
        enum class Kind {
            nothingToSetAside,  // no vault database file to move
            archiveIncomplete,  // the set-aside folder lacks the vault database file
            liveVaultInTheWay,  // a vault database is in place; putting back would overwrite it
            envelopeInTheWay,   // a transfer envelope is in place and the folder holds its own
            fileSystem,         // a folder or move failed; `systemError` and `path` say which
        };
        Kind kind;
        int systemError = 0;
        std::filesystem::path path{};

        // For the process log.
        std::string userMessage() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    LockedArchive(MeetingsStoreLayout layout, std::filesystem::path transferEnvelope);

    std::expected<Entry, Failure> setAside(std::chrono::system_clock::time_point now) const;
    std::expected<void, Failure> recover(const Entry& entry) const;
    // The greatest "vault.locked-…" name beside the vault database (a listing error counts as
    // none). It does not check what the entry is or holds.
    std::optional<Entry> mostRecent() const;

    // "yyyyMMdd-HHmmss" in UTC.
    static std::string stamp(std::chrono::system_clock::time_point time);
    static std::optional<std::chrono::sys_seconds> parseStamp(std::string_view stamp);

private:
    struct Move {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    // Performs the moves in order; on a failure undoes the ones done, in reverse.
    static std::expected<void, Failure> moveAll(const std::vector<Move>& moves);

    MeetingsStoreLayout m_layout;
    std::filesystem::path m_transferEnvelope;
};

std::ostream& operator<<(std::ostream& os, const LockedArchive::Failure& failure);
