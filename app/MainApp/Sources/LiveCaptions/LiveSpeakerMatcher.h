#pragma once

#include "Inference/PinnedModelRuntime.h"
#include "Support/SingleFlight.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SpeakerMatcher;
namespace vocalbrook {
class MLModel;
}

// Why the live speaker matcher could not load its models.
struct LiveSpeakerMatcherError {
    enum class Kind {
        modelLoadFailed,        // a model file could not be loaded; `detail` is the loader's sentence
        modelShapeUnavailable,  // the speaker mask's length could not be derived
        installFailed,          // the pinned package could not be installed
    };
    Kind kind = Kind::modelLoadFailed;
    std::string detail;
    std::optional<PinnedModelStoreError> install {};

    std::string userMessage() const;
    friend bool operator==(const LiveSpeakerMatcherError&, const LiveSpeakerMatcherError&) = default;
};

// Names a finished caption line's speaker from the saved voices.
class LiveSpeakerMatching {
public:
    virtual ~LiveSpeakerMatching() = default;
    virtual QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> prepare() = 0;
    // 16 kHz mono samples; none when no saved voice is close enough or anything failed.
    virtual QCoro::Task<std::optional<std::string>> match(std::vector<float> audio) = 0;
};

// Used when the workspace keeps no voices: loads nothing, names nobody.
class DisabledLiveSpeakerMatcher final : public LiveSpeakerMatching {
public:
    QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> prepare() override;
    QCoro::Task<std::optional<std::string>> match(std::vector<float> audio) override;
};

// One speaker embedding per utterance from the pinned offline diarization package (its FBank and
// Embedding models over one all-ones speaker mask), matched against the saved voices. The mask's
// length comes from the segmentation model once and is cached. Loads once; concurrent callers
// share one load; a failed load is forgotten. GUI thread; models run on workers.
class LiveSpeakerMatcher final : public LiveSpeakerMatching, public std::enable_shared_from_this<LiveSpeakerMatcher> {
public:
    static constexpr std::string_view pinnedModelID = "brook.offline.diarization";
    static constexpr std::string_view segmentationName = "Segmentation.mlmodelc";
    static constexpr std::string_view fbankName = "FBank.mlmodelc";
    static constexpr std::string_view embeddingName = "Embedding.mlmodelc";
    static constexpr std::int64_t windowSamples = 160'000;
    static constexpr std::size_t embeddingSize = 256;
    static constexpr double minimumActivity = 10.0;
    // The settings key of the cached mask length.
    static std::string frameCountKey();

    using ReadCachedFrameCount = std::function<std::optional<std::int64_t>()>;
    using WriteCachedFrameCount = std::function<void(std::int64_t)>;

    static std::shared_ptr<LiveSpeakerMatcher> make(std::shared_ptr<SpeakerMatcher> speakerMatcher,
                                                    std::shared_ptr<PinnedModelRuntime> runtime,
                                                    ReadCachedFrameCount readCachedFrameCount,
                                                    WriteCachedFrameCount writeCachedFrameCount);

    QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> prepare() override;
    QCoro::Task<std::optional<std::string>> match(std::vector<float> audio) override;

    bool isLoaded() const noexcept { return m_loaded != nullptr; }
    int loadsStarted() const noexcept { return m_loadsStarted; }

    // The folder of a compiled model inside the installed package, from the first artifact whose
    // path has a piece equal to `name`.
    static std::expected<std::filesystem::path, PinnedModelStoreError> compiledModelURL(std::string_view name,
                                                                                        const PinnedInstall& install);
    // The speaker mask's length the segmentation model implies; none when it cannot tell.
    static std::optional<std::int64_t> maskFrameCount(const vocalbrook::MLModel& segmentation);

    struct LoadedModels;

private:
    LiveSpeakerMatcher(std::shared_ptr<SpeakerMatcher> speakerMatcher, std::shared_ptr<PinnedModelRuntime> runtime,
                       ReadCachedFrameCount readCachedFrameCount, WriteCachedFrameCount writeCachedFrameCount);

    QCoro::Task<> runLoad();

    std::shared_ptr<SpeakerMatcher> m_speakerMatcher;
    std::shared_ptr<PinnedModelRuntime> m_runtime;
    ReadCachedFrameCount m_readCachedFrameCount;
    WriteCachedFrameCount m_writeCachedFrameCount;
    std::shared_ptr<const LoadedModels> m_loaded;
    std::optional<LiveSpeakerMatcherError> m_lastLoadError;
    SingleFlight m_load;
    int m_loadsStarted = 0;
};
