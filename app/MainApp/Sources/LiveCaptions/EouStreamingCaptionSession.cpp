#include "LiveCaptions/EouStreamingCaptionSession.h"

#include "LiveCaptions/CaptionText.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>
#include <Vocalbrook/Shared/AudioFormat.h>
#include <Vocalbrook/Shared/Download/HFClient.h>

#include <qcoro/qcorofuture.h>

#include <algorithm>

TALLYHOLLOW_LOG(eouCaptionLog, "EouStreamingCaptionSession")

namespace {

CaptionRecognitionError captionError(const vocalbrook::StreamingAsrError& error)
{
    return CaptionRecognitionError{error.userMessage()};
}

}  // namespace

// --- The speech package's recogniser ----------------------------------------------------------

VocalbrookEouRecognizer::VocalbrookEouRecognizer(std::optional<std::filesystem::path> modelsDirectory,
                                                 std::function<void(double)> onDownload)
    : m_manager(std::make_shared<vocalbrook::StreamingEouAsrManager>(
          vocalbrook::MLModelConfiguration{}, vocalbrook::StreamingChunkSize::ms320, 1280, false,
          vocalbrook::StreamingEouOptions{.startNewUtteranceAfterEou = true}))
    , m_modelsDirectory(std::move(modelsDirectory))
    , m_onDownload(std::move(onDownload))
{
}

VocalbrookEouRecognizer::~VocalbrookEouRecognizer() = default;

void VocalbrookEouRecognizer::setPartialCallback(TextCallback callback)
{
    m_manager->setPartialCallback(std::move(callback));
}

void VocalbrookEouRecognizer::setEouCallback(TextCallback callback)
{
    m_manager->setEouCallback(std::move(callback));
}

QCoro::Task<std::expected<void, CaptionRecognitionError>> VocalbrookEouRecognizer::loadModels()
{
    auto loading = runOnWorker([manager = m_manager, to = m_modelsDirectory,
                                onDownload = m_onDownload]() -> std::expected<void, CaptionRecognitionError> {
        // The hub is held offline for the other models' loads; captions were switched on, so their
        // model is asked for by name and may be fetched.
        const vocalbrook::HFClient::ExplicitRequest asked;
        vocalbrook::ProgressHandler progress;
        if (onDownload) progress = [onDownload](const vocalbrook::DownloadProgress& p) { onDownload(p.fractionCompleted); };
        auto loaded = manager->loadModels(to, std::nullopt, std::move(progress));
        if (!loaded) return std::unexpected(captionError(loaded.error()));
        return {};
    });
    co_return co_await std::move(loading);
}

std::expected<void, CaptionRecognitionError> VocalbrookEouRecognizer::appendAudio(std::vector<float> samples)
{
    auto buffer = vocalbrook::AudioPCMBuffer::fromChannels(16000.0, {std::move(samples)});
    if (!buffer) return std::unexpected(CaptionRecognitionError{"The audio buffer could not be made."});
    auto appended = m_manager->appendAudio(*buffer);
    if (!appended) return std::unexpected(captionError(appended.error()));
    return {};
}

QCoro::Task<std::expected<void, CaptionRecognitionError>> VocalbrookEouRecognizer::processBufferedAudio()
{
    auto processing = runOnWorker([manager = m_manager]() -> std::expected<void, CaptionRecognitionError> {
        auto processed = manager->processBufferedAudio();
        if (!processed) return std::unexpected(captionError(processed.error()));
        return {};
    });
    co_return co_await std::move(processing);
}

std::vector<std::int64_t> VocalbrookEouRecognizer::eouTimestampsMs()
{
    return m_manager->getEouTimestampsMs();
}

QCoro::Task<std::expected<std::string, CaptionRecognitionError>> VocalbrookEouRecognizer::finish()
{
    auto finishing = runOnWorker([manager = m_manager]() -> std::expected<std::string, CaptionRecognitionError> {
        auto text = manager->finish();
        if (!text) return std::unexpected(captionError(text.error()));
        return std::move(*text);
    });
    co_return co_await std::move(finishing);
}

QCoro::Task<> VocalbrookEouRecognizer::reset()
{
    auto resetting = runOnWorker([manager = m_manager] { return manager->reset().has_value(); });
    co_await std::move(resetting);
}

// --- Ring buffer --------------------------------------------------------------------------------

void UtteranceRingBuffer::append(const std::vector<float>& more)
{
    if (more.empty()) return;
    totalAppended += std::int64_t(more.size());
    samples.insert(samples.end(), more.begin(), more.end());
    if (std::int64_t(samples.size()) > capacitySamples) {
        samples.erase(samples.begin(), samples.end() - capacitySamples);
    }
}

std::vector<float> UtteranceRingBuffer::extract(std::int64_t fromMs, std::int64_t toMs) const
{
    const std::int64_t bufferStart = totalAppended - std::int64_t(samples.size());
    const std::int64_t start = std::max({fromMs * samplesPerMs, bufferStart, std::int64_t(0)});
    const std::int64_t end = std::min(toMs * samplesPerMs, totalAppended);
    if (end <= start) return {};
    return std::vector<float>(samples.begin() + (start - bufferStart), samples.begin() + (end - bufferStart));
}

// --- Session ------------------------------------------------------------------------------------

void EouStreamingCaptionSession::CallbackCollector::append(CapturedCallback entry)
{
    const std::lock_guard lock(m_lock);
    m_storage.push_back(std::move(entry));
}

std::vector<EouStreamingCaptionSession::CapturedCallback> EouStreamingCaptionSession::CallbackCollector::drain()
{
    const std::lock_guard lock(m_lock);
    return std::exchange(m_storage, {});
}

EouStreamingCaptionSession::EouStreamingCaptionSession(std::shared_ptr<EouStreamingAsrManaging> asr, std::string channelLabel,
                                                       std::function<void(Event)> onEvent)
    : m_asr(std::move(asr))
    , m_channelLabel(std::move(channelLabel))
    , m_onEvent(std::move(onEvent))
{
}

QCoro::Task<> EouStreamingCaptionSession::ingest(audiotap::LiveAudioBuffer buffer)
{
    auto queued = m_calls.run([this, buffer = std::move(buffer)]() mutable -> QCoro::Task<> {
        auto ingesting = ingestNow(std::move(buffer));
        co_await std::move(ingesting);
    });
    co_await std::move(queued);
}

QCoro::Task<> EouStreamingCaptionSession::flush()
{
    auto queued = m_calls.run([this]() -> QCoro::Task<> {
        auto flushing = flushNow();
        co_await std::move(flushing);
    });
    co_await std::move(queued);
}

void EouStreamingCaptionSession::installCallbacksIfNeeded()
{
    if (m_callbacksInstalled) return;
    m_callbacksInstalled = true;
    // The collector outlives the session if the recogniser does.
    m_asr->setPartialCallback([collector = m_collector](std::string text) {
        collector->append({CapturedCallback::Kind::partial, std::move(text)});
    });
    m_asr->setEouCallback([collector = m_collector](std::string text) {
        collector->append({CapturedCallback::Kind::eou, std::move(text)});
    });
}

QCoro::Task<> EouStreamingCaptionSession::ingestNow(audiotap::LiveAudioBuffer buffer)
{
    if (buffer.channelCount != 1 || buffer.sampleRate != 16000) co_return;
    installCallbacksIfNeeded();
    if (buffer.samples.empty()) co_return;
    if (auto appended = m_asr->appendAudio(buffer.samples); !appended) {
        qCCritical(eouCaptionLog).noquote() << "[" + captiontext::q(m_channelLabel) + "] ingest error: " + captiontext::q(appended.error().userMessage());
        co_return;
    }
    m_ring.append(buffer.samples);
    m_ingestedSamples += std::int64_t(buffer.samples.size());
    auto processing = m_asr->processBufferedAudio();
    const auto processed = co_await std::move(processing);
    if (!processed) {
        qCCritical(eouCaptionLog).noquote() << "[" + captiontext::q(m_channelLabel) + "] ingest error: " + captiontext::q(processed.error().userMessage());
        co_return;
    }
    drainCollector();
}

std::string EouStreamingCaptionSession::withoutFinalizedPrefix(const std::string& text) const
{
    if (!m_lastFinalizedPrefix.empty() && text.starts_with(m_lastFinalizedPrefix)) {
        return captiontext::trimmed(std::string_view(text).substr(m_lastFinalizedPrefix.size()));
    }
    return captiontext::trimmed(text);
}

void EouStreamingCaptionSession::drainCollector()
{
    for (CapturedCallback& entry : m_collector->drain()) {
        if (entry.kind == CapturedCallback::Kind::eou) {
            handleEou(entry.text);
            continue;
        }
        std::string text = withoutFinalizedPrefix(entry.text);
        if (!text.empty()) m_onEvent(Event{Event::Kind::partial, std::move(text), {}});
    }
}

void EouStreamingCaptionSession::handleEou(const std::string& text)
{
    const std::string fresh = withoutFinalizedPrefix(text);
    // The n-th end of utterance since the flush ends at the n-th reported time.
    ++m_eousSinceFlush;
    const std::vector<std::int64_t> ends = m_asr->eouTimestampsMs();
    std::int64_t endMs = m_ingestedSamples / 16;
    if (ends.size() >= m_eousSinceFlush) endMs = ends[m_eousSinceFlush - 1];
    else if (!ends.empty()) endMs = ends.back();
    std::vector<float> audio = m_ring.extract(m_lastEouMs, endMs);
    if (!fresh.empty()) m_onEvent(Event{Event::Kind::finalized, fresh, std::move(audio)});
    // The recogniser starts a new transcript after each end of utterance, so nothing is left to cut.
    m_lastFinalizedPrefix.clear();
    m_lastEouMs = endMs;
}

QCoro::Task<> EouStreamingCaptionSession::flushNow()
{
    if (m_ingestedSamples < 1) co_return;
    auto finishing = m_asr->finish();
    const auto finished = co_await std::move(finishing);
    if (finished) {
        std::string text = withoutFinalizedPrefix(*finished);
        if (!text.empty()) {
            m_onEvent(Event{Event::Kind::finalized, std::move(text), m_ring.extract(m_lastEouMs, m_ingestedSamples / 16)});
        }
    } else {
        qCCritical(eouCaptionLog).noquote() << "[" + captiontext::q(m_channelLabel) + "] flush finish error: " + captiontext::q(finished.error().userMessage());
    }
    (void)m_collector->drain();  // raised while finishing: never shown
    auto resetting = m_asr->reset();
    co_await std::move(resetting);
    m_ring = UtteranceRingBuffer{};
    m_lastEouMs = 0;
    m_lastFinalizedPrefix.clear();
    m_ingestedSamples = 0;
    m_eousSinceFlush = 0;
}
