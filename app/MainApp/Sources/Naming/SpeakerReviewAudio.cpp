#include "Naming/SpeakerReviewAudio.h"

#include <algorithm>

namespace {

using State = SpeakerReviewAudio::State;

int rank(State state)
{
    switch (state) {
    case State::ready:
        return 0;
    case State::downloading:
        return 1;
    case State::needsDownload:
        return 2;
    case State::downloadFailed:
        return 3;
    case State::disconnected:
        return 4;
    case State::missing:
        return 5;
    case State::verificationFailed:
        return 6;
    }
    return 0;
}

std::optional<std::string> nameOf(const ResolvedAudio& resolved)
{
    return std::visit(
        [](const auto& value) -> std::optional<std::string> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, resolvedaudio::Playable>) {
                return value.atDestination;
            } else if constexpr (std::is_same_v<T, resolvedaudio::NeedsDownload> ||
                                 std::is_same_v<T, resolvedaudio::Disconnected> ||
                                 std::is_same_v<T, resolvedaudio::Missing>) {
                return value.destinationName;
            } else {
                return std::nullopt;
            }
        },
        resolved);
}

std::optional<SpeakerReviewAudio> candidate(const ResolvedAudio& resolved)
{
    return std::visit(
        [](const auto& value) -> std::optional<SpeakerReviewAudio> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, resolvedaudio::Playable>) {
                return SpeakerReviewAudio {State::downloading, std::nullopt};
            } else if constexpr (std::is_same_v<T, resolvedaudio::NeedsDownload>) {
                return SpeakerReviewAudio {State::needsDownload, value.destinationName};
            } else if constexpr (std::is_same_v<T, resolvedaudio::Disconnected>) {
                return SpeakerReviewAudio {State::disconnected, value.destinationName};
            } else if constexpr (std::is_same_v<T, resolvedaudio::Missing>) {
                return SpeakerReviewAudio {State::missing, value.destinationName};
            } else if constexpr (std::is_same_v<T, resolvedaudio::VerificationFailed>) {
                return SpeakerReviewAudio {State::verificationFailed, std::nullopt};
            } else {
                return std::nullopt;
            }
        },
        resolved);
}

// Strictly higher rank wins, so among equals the first one met stays.
SpeakerReviewAudio verdict(const std::vector<ResolvedAudio>& resolved)
{
    SpeakerReviewAudio current;
    for (const ResolvedAudio& entry : resolved) {
        if (auto next = candidate(entry); next && rank(next->state) > rank(current.state)) {
            current = std::move(*next);
        }
    }
    return current;
}

}  // namespace

SpeakerReviewAudio::Plan SpeakerReviewAudio::plan(std::span<const std::filesystem::path> sampleSources,
                                                  std::span<const ArtifactRow> artifacts,
                                                  const std::filesystem::path& storeDir, const Resolver& resolve)
{
    std::set<std::filesystem::path> sources;
    for (const auto& source : sampleSources) {
        sources.insert(source.lexically_normal());
    }
    Plan plan;
    std::vector<ResolvedAudio> resolved;
    for (const auto& source : sources) {
        std::error_code ignored;
        if (std::filesystem::exists(source, ignored)) {
            continue;
        }
        const auto artifact = std::ranges::find_if(artifacts, [&](const ArtifactRow& row) {
            return (storeDir / row.relPath).lexically_normal() == source;
        });
        if (artifact == artifacts.end() || !artifact->destinationID) {
            continue;
        }
        plan.kinds.insert(artifact->kind);
        resolved.push_back(resolve(*artifact));
        if (!plan.destinationName) {
            plan.destinationName = nameOf(resolved.back());
        }
    }
    plan.autoDownload = !resolved.empty() && std::ranges::all_of(resolved, [](const ResolvedAudio& entry) {
        return std::holds_alternative<resolvedaudio::Playable>(entry);
    });
    plan.audio = verdict(resolved);
    return plan;
}

SpeakerReviewAudio SpeakerReviewAudio::afterFailedDownload(const std::optional<OffloadError>& error,
                                                           const std::optional<std::string>& destinationName)
{
    if (error && error->kind == OffloadError::Kind::missingFile) {
        return destinationName ? SpeakerReviewAudio {State::missing, destinationName}
                               : SpeakerReviewAudio {State::downloadFailed, std::nullopt};
    }
    if (error && error->kind == OffloadError::Kind::verificationFailed) {
        return {State::verificationFailed, std::nullopt};
    }
    return {State::downloadFailed, std::nullopt};
}

std::optional<SpeakerReviewAudioPresentation::Notice> SpeakerReviewAudioPresentation::notice(
    const SpeakerReviewAudio& audio)
{
    const std::string d = audio.destinationName.value_or("");
    switch (audio.state) {
    case State::ready:
        return std::nullopt;
    case State::downloading:
        return Notice {"Downloading the recording\u2026", std::nullopt};
    case State::needsDownload:
        return Notice {"Stored in " + d + ". Download it to play the samples.", Action::download};
    case State::disconnected:
        return Notice {"Connect " + d + " to play the samples.", Action::recheck};
    case State::missing:
        return Notice {"Recording not found in " + d + ".", Action::recheck};
    case State::verificationFailed:
        return Notice {"Recording failed its integrity check.", std::nullopt};
    case State::downloadFailed:
        return Notice {"Couldn't download the recording.", Action::download};
    }
    return std::nullopt;
}
