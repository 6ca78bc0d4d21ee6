#pragma once

#include "Naming/Voices/SpeakerProfileStore.h"

// A workspace's voices in memory, with switches that make the next reads or writes fail the
// way the database does, and a count of how often it was touched.
class MemoryProfileStore final : public SpeakerProfileStore {
public:
    explicit MemoryProfileStore(std::vector<StoredSpeaker> speakers = {}) : voices(std::move(speakers)) {}

    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override
    {
        ++accesses;
        if (failReads) {
            return std::unexpected(error());
        }
        return voices;
    }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& speakers,
                                                              const SpeakerProfileWriteContext& context) override
    {
        ++accesses;
        if (failWrites) {
            return std::unexpected(error());
        }
        voices = speakers;
        contexts.push_back(context);
        return {};
    }
    // Like the database: the change runs inside the transaction, then the write may fail.
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext& context,
                                                             const Change& change) override
    {
        ++accesses;
        if (failReads) {
            return std::unexpected(error());
        }
        auto edited = voices;
        change(edited);
        if (failWrites) {
            return std::unexpected(error());
        }
        voices = std::move(edited);
        contexts.push_back(context);
        return {};
    }

    std::vector<StoredSpeaker> voices;
    std::vector<SpeakerProfileWriteContext> contexts;
    int accesses = 0;
    bool failReads = false;
    bool failWrites = false;

private:
    static DatabaseError error() { return DatabaseError {DatabaseError::Kind::statement, 10, "disk I/O error"}; }
};
