#pragma once

#include "ASR/StreamingTranscriber.h"
#include "ASR/LiveCaptionInterfaces.h"
#include "Support/SingleFlight.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vocalbrook {
class StreamingEouAsrManager;
}

// What the English caption session drives of an end-of-utterance streaming recogniser. Calls
// are made one at a time; the two callbacks may fire during processBufferedAudio and finish,
// from the recogniser's own thread, and only record.
class EouStreamingAsrManaging {
public:
    using TextCallback = std::function<void(std::string)>;

    virtual ~EouStreamingAsrManaging() = default;
    virtual void setPartialCallback(TextCallback callback) = 0;
    virtual void setEouCallback(TextCallback callback) = 0;
    // Downloads the model set when it is missing and loads it.
    virtual QCoro::Task<std::expected<void, CaptionRecognitionError>> loadModels() = 0;
    // 16 kHz mono samples.
    virtual std::expected<void, CaptionRecognitionError> appendAudio(std::vector<float> samples) = 0;
    virtual QCoro::Task<std::expected<void, CaptionRecognitionError>> processBufferedAudio() = 0;
    virtual std::vector<std::int64_t> eouTimestampsMs() = 0;
    virtual QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() = 0;
    virtual QCoro::Task<> reset() = 0;
};

// The speech package's recogniser (320 ms chunks, 1,280 ms end-of-utterance debounce, every
// utterance confirmed on its own); its decoding runs on worker threads.
class VocalbrookEouRecognizer final : public EouStreamingAsrManaging {
public:
    // `modelsDirectory` absent: the package's default location. `onDownload` hears the fraction of
    // a model download (0 to 1), from a worker thread.
    explicit VocalbrookEouRecognizer(std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                     std::function<void(double)> onDownload = {});
    ~VocalbrookEouRecognizer() override;

    void setPartialCallback(TextCallback callback) override;
    void setEouCallback(TextCallback callback) override;
    QCoro::Task<std::expected<void, CaptionRecognitionError>> loadModels() override;
    std::expected<void, CaptionRecognitionError> appendAudio(std::vector<float> samples) override;
    QCoro::Task<std::expected<void, CaptionRecognitionError>> processBufferedAudio() override;
    std::vector<std::int64_t> eouTimestampsMs() override;
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override;
    QCoro::Task<> reset() override;

private:
    std::shared_ptr<vocalbrook::StreamingEouAsrManager> m_manager;
    std::optional<std::filesystem::path> m_modelsDirectory;
    std::function<void(double)> m_onDownload;
};

// The most recent 30 s of one channel's audio, addressed by stream time.
struct UtteranceRingBuffer {
    std::int64_t samplesPerMs = 16;
    std::int64_t capacitySamples = 480'000;
    std::vector<float> samples;
    std::int64_t totalAppended = 0;

    void append(const std::vector<float>& more);
    std::vector<float> extract(std::int64_t fromMs, std::int64_t toMs) const;
};

// One channel's English caption pipeline over an end-of-utterance recogniser: partials carry
// the words since the last finished utterance; each end of utterance becomes a final line with
// that utterance's own audio. Calls run one at a time, in arrival order.
class EouStreamingCaptionSession final : public LiveCaptionPipeline {
public:
    using Event = StreamingTranscriber::Event;

    EouStreamingCaptionSession(std::shared_ptr<EouStreamingAsrManaging> asr, std::string channelLabel,
                               std::function<void(Event)> onEvent);

    QCoro::Task<> ingest(audiotap::LiveAudioBuffer buffer) override;
    QCoro::Task<> flush() override;

    std::int64_t ingestedSamples() const noexcept { return m_ingestedSamples; }
    const UtteranceRingBuffer& ring() const noexcept { return m_ring; }
    const std::string& lastFinalizedPrefix() const noexcept { return m_lastFinalizedPrefix; }

private:
    struct CapturedCallback {
        enum class Kind { partial, eou };
        Kind kind = Kind::partial;
        std::string text;
    };
    class CallbackCollector {
    public:
        void append(CapturedCallback entry);
        std::vector<CapturedCallback> drain();

    private:
        std::mutex m_lock;
        std::vector<CapturedCallback> m_storage;
    };

    QCoro::Task<> ingestNow(audiotap::LiveAudioBuffer buffer);
    QCoro::Task<> flushNow();
    void installCallbacksIfNeeded();
    void drainCollector();
    void handleEou(const std::string& text);
    std::string withoutFinalizedPrefix(const std::string& text) const;

    std::shared_ptr<EouStreamingAsrManaging> m_asr;
    std::string m_channelLabel;
    std::function<void(Event)> m_onEvent;
    UtteranceRingBuffer m_ring;
    std::int64_t m_lastEouMs = 0;
    std::string m_lastFinalizedPrefix;
    std::int64_t m_ingestedSamples = 0;
    std::size_t m_eousSinceFlush = 0;
    bool m_callbacksInstalled = false;
    std::shared_ptr<CallbackCollector> m_collector = std::make_shared<CallbackCollector>();
    TaskSequence m_calls;
};
