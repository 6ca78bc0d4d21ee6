#pragma once

#include "Audio/Store/WorkingAudioCleanup.h"
#include "Naming/SpeakerNamingPayload.h"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class MeetingsDatabase;

// Why a naming payload could not be stored or sessions could not be expired.
struct NamingStoreError {
    enum class Kind { encoding, database };
    Kind kind;
    std::string detail;  // never meeting text
    std::string description() const;
    friend bool operator==(const NamingStoreError&, const NamingStoreError&) = default;
};

// A job's naming payload kept as one JSON row per meeting slug, and the clean-up of the 16 kHz
// working audio it points to. Synchronous: callers stay off the GUI thread or accept a short
// database wait. Without a database nothing is read, saved or expired.
class SpeakerNamingStore {
public:
    struct Cleanup {
        WorkingAudioCleanup::Result result;
        bool keepSession = false;  // the row must stay so the clean-up can be finished later
        std::set<std::string> settled() const;
    };

    SpeakerNamingStore(std::shared_ptr<MeetingsDatabase> database, std::optional<std::filesystem::path> outputDir)
        : m_database(std::move(database))
        , m_outputDir(std::move(outputDir))
    {
    }

    MeetingsDatabase* database() const noexcept { return m_database.get(); }
    const std::optional<std::filesystem::path>& outputDir() const noexcept { return m_outputDir; }

    [[nodiscard]] std::expected<void, NamingStoreError> save(const SpeakerNamingData& data, const std::string& slug) const;
    // The payload of any review state; none when absent or unreadable.
    std::optional<SpeakerNamingData> load(const std::string& slug) const;
    // Only a session marked "optional".
    std::optional<SpeakerNamingData> loadOptional(const std::string& slug) const;
    Cleanup cleanupSidecarFiles(const std::map<std::string, std::filesystem::path>& stored,
                                const std::optional<std::string>& meetingID, const std::optional<std::string>& slug) const;
    // Sessions first saved before the cut-off go, their working audio first; rows whose
    // clean-up must be finished later stay and are not counted, and so do the rows of jobs
    // that still wait in the queue (`waitingSlugs`), whose names nobody has given yet.
    [[nodiscard]] std::expected<int, NamingStoreError> expireSessions(VoiceTimestamp lastUpdatedBefore,
                                                                      const std::set<std::string>& waitingSlugs = {}) const;

    // The path under the data folder, none for a file outside it.
    static std::optional<std::string> relativePath(const std::filesystem::path& file, const std::filesystem::path& folder);

private:
    Cleanup deferred(const std::map<std::string, std::filesystem::path>& stored) const;

    std::shared_ptr<MeetingsDatabase> m_database;
    std::optional<std::filesystem::path> m_outputDir;
};
