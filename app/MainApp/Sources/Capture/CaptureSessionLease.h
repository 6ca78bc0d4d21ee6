#pragma once

#include "Capture/CaptureFileError.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

// Exclusive ownership of one session folder: an advisory lock (flock) on the folder's
// ".recording.lock". The lock belongs to the open file, so it holds against other threads,
// other scans and other processes alike, and disappears by itself when the process ends.
class CaptureSessionLease {
    struct Token {
        explicit Token() = default;
    };

public:
    static constexpr const char* lockFileName = ".recording.lock";

    struct Available {
        std::filesystem::path directory;
        std::unique_ptr<CaptureSessionLease> lease;  // none for the capture folder itself
    };

    CaptureSessionLease(Token, std::filesystem::path directory, int descriptor) noexcept
        : m_directory(std::move(directory)), m_descriptor(descriptor)
    {
    }
    ~CaptureSessionLease();  // unlocks and closes; the lock file and the folder stay
    CaptureSessionLease(const CaptureSessionLease&) = delete;
    CaptureSessionLease& operator=(const CaptureSessionLease&) = delete;

    const std::filesystem::path& directory() const noexcept { return m_directory; }

    // A new, empty, owner-only session folder named by a new upper-case UUID inside
    // `captureDir`, locked and kept in the process's registry of held leases until release().
    [[nodiscard]] static std::expected<std::shared_ptr<CaptureSessionLease>, CaptureFileError> begin(
        const std::filesystem::path& captureDir);
    // Locks `directory` without waiting; none when it cannot be opened or someone holds it.
    static std::unique_ptr<CaptureSessionLease> claim(const std::filesystem::path& directory);
    // Ends the registered lease of the folder holding `file`. A folder left with nothing but its
    // manifest and lock is removed; one holding anything else stays, unlocked. A folder no
    // recorder registered (one a recovery scan claimed) is tidied the same way when `held` is the
    // caller's lease on it; the caller unlocks it by dropping that lease. Never fails.
    static void release(const std::filesystem::path& file, const CaptureSessionLease* held = nullptr);
    // The capture folder itself (no lease) first, then every non-hidden subfolder this call
    // could lock. Folders a live recorder holds are left out. The caller owns the leases.
    static std::vector<Available> availableDirectories(const std::filesystem::path& captureDir);

    // Whether the registry holds a lease for `directory` (tests, diagnostics).
    static bool isHeld(const std::filesystem::path& directory);

private:
    std::filesystem::path m_directory;
    int m_descriptor = -1;
};

// The path form the registry keys folders by: lexically normal, no trailing separator.
std::filesystem::path standardizedFolder(const std::filesystem::path& folder);
