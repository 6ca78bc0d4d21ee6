#pragma once

#include "Naming/Voices/SpeakerProfileWriteContext.h"
#include "Naming/Voices/VoiceRecords.h"
#include "Support/Database/DatabaseError.h"

#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// How the speaker matcher reads and writes the saved voices of one workspace. Errors come back
// unchanged from the database.
class SpeakerProfileStore {
public:
    using Change = std::function<void(std::vector<StoredSpeaker>&)>;

    virtual ~SpeakerProfileStore() = default;

    virtual bool isPersistent() const = 0;
    [[nodiscard]] virtual std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() = 0;
    // The workspace's list becomes exactly `speakers`.
    [[nodiscard]] virtual std::expected<void, DatabaseError> replaceSpeakerProfiles(
        const std::vector<StoredSpeaker>& speakers, const SpeakerProfileWriteContext& context) = 0;
    // Reads the list, lets `change` edit it and writes it back, atomically against every other
    // writer; `change` must not fail nor use the store.
    [[nodiscard]] virtual std::expected<void, DatabaseError> mutateSpeakerProfiles(
        const SpeakerProfileWriteContext& context, const Change& change) = 0;

    // The change's value, once the changed list is written.
    template <class F>
    auto mutate(const SpeakerProfileWriteContext& context, F change)
        -> std::expected<std::invoke_result_t<F&, std::vector<StoredSpeaker>&>, DatabaseError>
    {
        using Value = std::invoke_result_t<F&, std::vector<StoredSpeaker>&>;
        if constexpr (std::is_void_v<Value>) {
            return mutateSpeakerProfiles(context, change);
        } else {
            std::optional<Value> value;
            const auto written = mutateSpeakerProfiles(
                context, [&](std::vector<StoredSpeaker>& speakers) { value = change(speakers); });
            if (!written) {
                return std::unexpected(written.error());
            }
            return std::move(*value);
        }
    }
};

// The store while speaker recognition is off: holds nothing, never fails.
class NoSpeakerProfileStore final : public SpeakerProfileStore {
public:
    bool isPersistent() const override { return false; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override { return {}; }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>&,
                                                              const SpeakerProfileWriteContext&) override
    {
        return {};
    }
    // The change runs on an empty list, which is then dropped.
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&,
                                                             const Change& change) override
    {
        std::vector<StoredSpeaker> none;
        change(none);
        return {};
    }
};
