#pragma once

#include "ASR/BrookVAD.h"
#include "ASR/LiveCaptionInterfaces.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/Multilingual/StreamingNemotronMultilingualAsrManager.h>

#include <filesystem>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The multilingual model set loaded once and handed to every consumer; copied by value.
using SharedNemotronMultilingualModels = vocalbrook::SharedNemotronMultilingualModels;

// Live captions' chunk length for the multilingual model.
inline constexpr std::int64_t captionChunkMs = 2240;

// Downloads the caption language's variant once (2,240 ms chunks) and loads it for every channel,
// on a worker. `modelsDirectory` absent: the package's model cache.
QCoro::Task<std::expected<SharedNemotronMultilingualModels, CaptionRecognitionError>>
loadSharedMultilingualModels(std::string languageCode, std::optional<std::filesystem::path> modelsDirectory = std::nullopt);

// What the caption wrapper uses of the speech package's multilingual streaming recogniser.
class StreamingNemotronMultilingualRecognizer {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    virtual ~StreamingNemotronMultilingualRecognizer() = default;
    virtual QCoro::Task<std::expected<void, CaptionRecognitionError>>
    loadFromShared(SharedNemotronMultilingualModels shared) = 0;
    virtual QCoro::Task<> setLanguage(std::optional<std::string> code) = 0;
    virtual void setPartialCallback(PartialCallback callback) = 0;
    virtual QCoro::Task<std::expected<std::string, CaptionRecognitionError>> process(std::vector<float> samples) = 0;
    virtual QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() = 0;
    virtual QCoro::Task<> reset() = 0;
};

// The speech package's recogniser behind the wrapper: each call runs on a worker, one at a time
// (the wrapper awaits each before the next); the partial callback arrives on that worker.
class VocalbrookMultilingualRecognizer final : public StreamingNemotronMultilingualRecognizer {
public:
    VocalbrookMultilingualRecognizer();

    QCoro::Task<std::expected<void, CaptionRecognitionError>> loadFromShared(SharedNemotronMultilingualModels shared) override;
    QCoro::Task<> setLanguage(std::optional<std::string> code) override;
    void setPartialCallback(PartialCallback callback) override;
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> process(std::vector<float> samples) override;
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override;
    QCoro::Task<> reset() override;

private:
    std::shared_ptr<vocalbrook::StreamingNemotronMultilingualAsrManager> m_manager;
};

// One channel's multilingual caption recogniser: bound to the shared models, told its
// language, and collecting the partial transcripts it reports so the pipeline can take the newest.
class NemotronAsrManager final : public NemotronStreamingAsrManaging {
public:
    NemotronAsrManager(SharedNemotronMultilingualModels shared, std::string languageCode,
                       std::unique_ptr<StreamingNemotronMultilingualRecognizer> recognizer);

    QCoro::Task<std::expected<void, CaptionRecognitionError>> prepare() override;
    QCoro::Task<std::expected<void, CaptionRecognitionError>> process(std::vector<float> samples) override;
    std::optional<std::string> latestTranscript() override;
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override;
    QCoro::Task<> reset() override;

private:
    // Partials arrive from the recogniser's own context, possibly while the wrapper is busy.
    class PartialCollector {
    public:
        void append(std::string text);
        std::optional<std::string> takeLatest();

    private:
        std::mutex m_lock;
        std::vector<std::string> m_storage;
    };

    std::unique_ptr<StreamingNemotronMultilingualRecognizer> m_manager;
    SharedNemotronMultilingualModels m_shared;
    std::string m_languageCode;
    std::shared_ptr<PartialCollector> m_collector = std::make_shared<PartialCollector>();
};

// Speech starts and ends in a caption stream, from the voice-activity service.
class BrookVADBoundaryDetector final : public UtteranceBoundaryDetecting {
public:
    explicit BrookVADBoundaryDetector(std::shared_ptr<BrookVAD> vad);

    QCoro::Task<std::expected<std::optional<vocalbrook::VadStreamEvent::Kind>, CaptionRecognitionError>>
    boundary(std::vector<float> samples) override;
    QCoro::Task<> reset() override;

private:
    std::shared_ptr<BrookVAD> m_vad;
    std::optional<vocalbrook::VadStreamState> m_state;
};
