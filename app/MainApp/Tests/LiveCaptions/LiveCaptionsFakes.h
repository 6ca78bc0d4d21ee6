#pragma once

// Scripted stand-ins for what the caption sessions and the controller drive: recognisers,
// voice activity, the batch engine and the speaker matcher.
#include "ASR/TranscribingEngine.h"
#include "LiveCaptions/EouStreamingCaptionSession.h"
#include "LiveCaptions/LiveSpeakerMatcher.h"
#include "LiveCaptions/NemotronStreamingCaptionSession.h"

#include <qcoro/qcorotask.h>

#include <atomic>
#include <deque>
#include <map>

namespace livecaptionstest {

using Kind = vocalbrook::VadStreamEvent::Kind;

// An end-of-utterance recogniser whose callbacks and end times a test scripts per processed call.
class ScriptedEou final : public EouStreamingAsrManaging {
public:
    struct Step {
        std::vector<std::pair<bool, std::string>> callbacks;  // (end of utterance?, text)
        std::vector<std::int64_t> eouAtMs;  // end times this call reports
    };
    void setPartialCallback(TextCallback callback) override { partial = std::move(callback); }
    void setEouCallback(TextCallback callback) override { eou = std::move(callback); }
    QCoro::Task<std::expected<void, CaptionRecognitionError>> loadModels() override
    {
        ++loads;
        if (failLoad) co_return std::unexpected(CaptionRecognitionError{"scripted load failure"});
        co_return std::expected<void, CaptionRecognitionError>{};
    }
    std::expected<void, CaptionRecognitionError> appendAudio(std::vector<float> samples) override
    {
        appended += samples.size();
        return {};
    }
    QCoro::Task<std::expected<void, CaptionRecognitionError>> processBufferedAudio() override
    {
        ++processCalls;
        if (!steps.empty()) {
            Step step = steps.front();
            steps.pop_front();
            ends.insert(ends.end(), step.eouAtMs.begin(), step.eouAtMs.end());
            for (auto& [isEou, text] : step.callbacks) (isEou ? eou : partial)(text);
        }
        co_return std::expected<void, CaptionRecognitionError>{};
    }
    std::vector<std::int64_t> eouTimestampsMs() override { return ends; }
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override
    {
        ++finishCalls;
        for (const auto& text : callbacksDuringFinish) eou(text);
        co_return std::expected<std::string, CaptionRecognitionError>(std::string(finishText));
    }
    QCoro::Task<> reset() override
    {
        ++resets;
        ends.clear();
        co_return;
    }

    TextCallback partial;
    TextCallback eou;
    std::deque<Step> steps;
    std::vector<std::int64_t> ends;
    std::vector<std::string> callbacksDuringFinish;
    std::string finishText;
    std::size_t appended = 0;
    bool failLoad = false;
    int loads = 0;
    int processCalls = 0;
    int finishCalls = 0;
    int resets = 0;
};

// A multilingual recogniser that reports a growing transcript; scripted voice activity.
class ScriptedNemotron final : public NemotronStreamingAsrManaging {
public:
    QCoro::Task<std::expected<void, CaptionRecognitionError>> prepare() override
    {
        co_return std::expected<void, CaptionRecognitionError>{};
    }
    QCoro::Task<std::expected<void, CaptionRecognitionError>> process(std::vector<float> samples) override
    {
        chunkSizes.push_back(samples.size());
        latest = transcript;
        co_return std::expected<void, CaptionRecognitionError>{};
    }
    std::optional<std::string> latestTranscript() override { return std::exchange(latest, std::nullopt); }
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override
    {
        ++finishes;
        co_return std::expected<std::string, CaptionRecognitionError>(std::string(finishText));
    }
    QCoro::Task<> reset() override
    {
        ++resets;
        co_return;
    }
    std::string transcript = "words";
    std::optional<std::string> latest;
    std::string finishText = "sentence";
    std::vector<std::size_t> chunkSizes;
    int finishes = 0;
    int resets = 0;
};

class ScriptedBoundaries final : public UtteranceBoundaryDetecting {
public:
    QCoro::Task<std::expected<std::optional<Kind>, CaptionRecognitionError>> boundary(std::vector<float>) override
    {
        const int index = chunks++;
        const auto found = events.find(index);
        co_return std::expected<std::optional<Kind>, CaptionRecognitionError>(
            found == events.end() ? std::nullopt : std::optional(found->second));
    }
    QCoro::Task<> reset() override
    {
        ++resets;
        co_return;
    }
    std::map<int, Kind> events;
    int chunks = 0;
    int resets = 0;
};


// The batch engine: "re-transcribed" for any audio.
class ScriptedEngine final : public StreamingTranscribingEngine {
public:
    std::string engineTypeName() const override { return "scripted"; }
    EngineModelState modelState() const override { return EngineModelState::loaded; }
    double downloadProgress() const override { return 1.0; }
    std::optional<std::string> lastLoadError() const override { return std::nullopt; }
    QCoro::Task<> loadModel() override
    {
        ++loads;
        co_return;
    }
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>>
    transcribeSegments(std::filesystem::path, CancellationToken) override
    {
        co_return std::vector<TimestampedSegment>{};
    }
    QCoro::Task<std::expected<std::string, TranscriptionError>> transcribeSamples(std::vector<float>, CancellationToken) override
    {
        co_return std::expected<std::string, TranscriptionError>(std::string("re-transcribed"));
    }
    int loads = 0;
};

// Voice activity that never hears speech.
class SilentVAD final : public BrookVAD {
public:
    QCoro::Task<std::expected<void, vocalbrook::VadError>> ensureLoaded() override
    {
        co_return std::expected<void, vocalbrook::VadError>{};
    }
    QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
    processStreamingChunk(std::vector<float>, vocalbrook::VadStreamState state, int) override
    {
        co_return vocalbrook::VadStreamResult{state, std::nullopt, 0.0f};
    }
};

// Names every utterance `name` (none: nobody), counting calls.
class NamingMatcher final : public LiveSpeakerMatching {
public:
    QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> prepare() override
    {
        ++prepares;
        co_return std::expected<void, LiveSpeakerMatcherError>{};
    }
    QCoro::Task<std::optional<std::string>> match(std::vector<float> audio) override
    {
        matchedSamples.push_back(audio.size());
        co_return std::optional<std::string>(name);  // a copy: GCC 12 moves from a member named in co_return
    }
    std::optional<std::string> name;
    int prepares = 0;
    std::vector<std::size_t> matchedSamples;
};

}  // namespace livecaptionstest
