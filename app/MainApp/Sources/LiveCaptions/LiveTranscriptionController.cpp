#include "LiveCaptions/LiveTranscriptionController.h"

#include "ASR/NemotronAsrManager.h"
#include "ASR/TranscribingEngine.h"
#include "Audio/LiveAudioResampler.h"
#include "LiveCaptions/NemotronStreamingCaptionSession.h"
#include "LiveCaptions/CaptionText.h"
#include "Support/Logging.h"

#include <QPointer>
#include <QString>

TALLYHOLLOW_LOG(liveTranscriptionLog, "LiveTranscription")

namespace {

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return text;
}

std::string logChannel(LiveCaptionChannel channel)
{
    return std::string(rawValue(channel));
}

}  // namespace

namespace LiveCaptionsNotice {

namespace {
constexpr const char* modelName = "\u201cParakeet EOU 120M\u201d";
}

std::string downloading()
{
    return std::string("Live captions need the English caption model ") + modelName +
           ". It is downloading now; captions start as soon as it is ready.";
}

std::string downloadFailed()
{
    return std::string("The English caption model ") + modelName + " could not be downloaded." +
           " Until it is, captions come from the transcription model every few seconds. Check the connection and "
           "start Tallyhollow with --live-captions again.";
}

std::string noStreamingLanguage()
{
    return std::string("Live captions come from the transcription model every few seconds. For captions as you "
                       "speak, choose English as the language in Settings \u25B8 Transcription; the English caption "
                       "model ") + modelName + " then downloads.";
}

}  // namespace LiveCaptionsNotice

LiveCaptionStrategy LiveCaptionsGate::strategy(const std::optional<std::string>& language, bool hasEngine) noexcept
{
    if (!language) return hasEngine ? LiveCaptionStrategy::reTranscribe : LiveCaptionStrategy::unavailable;
    return *language == "en" ? LiveCaptionStrategy::englishStreaming : LiveCaptionStrategy::multilingualStreaming;
}

std::optional<std::string> LiveCaptionsGate::backendLabel(LiveCaptionStrategy strategy, bool usingStreamingSession,
                                                          bool hasPipelines, const std::optional<std::string>& language)
{
    std::optional<std::string> label;
    if (usingStreamingSession) {
        if (strategy == LiveCaptionStrategy::englishStreaming) label = "Parakeet EOU";
        else if (strategy == LiveCaptionStrategy::multilingualStreaming) label = "Nemotron";
    } else if (hasPipelines) {
        label = "Re-transcribe";
    }
    if (label && language) *label += " \u00b7 " + upper(*language);
    return label;
}

std::shared_ptr<LiveTranscriptionController> LiveTranscriptionController::make(Parts parts)
{
    return std::shared_ptr<LiveTranscriptionController>(new LiveTranscriptionController(std::move(parts)));
}

LiveTranscriptionController::LiveTranscriptionController(Parts parts)
    : m_parts(std::move(parts))
    , m_captions(m_parts.captions)
{
    if (!m_parts.speakerMatcher) m_parts.speakerMatcher = std::make_shared<DisabledLiveSpeakerMatcher>();
    if (!m_parts.eouSessionFactory) {
        // A download's progress reaches the captions state on its own thread.
        m_parts.eouSessionFactory = [captions = QPointer<LiveCaptionsState>(m_captions)] {
            return std::make_shared<VocalbrookEouRecognizer>(std::nullopt, [captions](double fraction) {
                QMetaObject::invokeMethod(
                    captions.data(),
                    [captions, fraction] {
                        if (!captions) return;
                        captions->tellOnce(LiveCaptionsNotice::downloading());
                        captions->setModelDownload(fraction < 1.0 ? std::optional(fraction) : std::nullopt);
                    },
                    Qt::QueuedConnection);
            });
        };
    }
    if (!m_parts.nemotronPipelineFactory) m_parts.nemotronPipelineFactory = &LiveTranscriptionController::makeDefaultNemotronPipelines;
}

LiveCaptionStrategy LiveTranscriptionController::captionStrategy() const noexcept
{
    return LiveCaptionsGate::strategy(m_parts.engineLanguage, m_parts.engine != nullptr);
}

QCoro::Task<> LiveTranscriptionController::prepare()
{
    auto self = shared_from_this();  // a warm-up keeps a dropped controller alive
    auto prewarming = m_parts.speakerMatcher->prepare();
    const auto prewarmed = co_await std::move(prewarming);
    if (!prewarmed) {
        qCCritical(liveTranscriptionLog).noquote() << "speaker matcher prewarm failed: " + captiontext::q(prewarmed.error().userMessage());
    }
    if (!m_micPipeline && !m_appPipeline) {
        auto building = buildPipelines();
        co_await std::move(building);
        auto binding = bindFeeds();
        co_await std::move(binding);
    }
    m_strategyResolved = true;
    const auto label = LiveCaptionsGate::backendLabel(captionStrategy(), m_usingStreamingSession, m_micPipeline != nullptr,
                                                      m_parts.engineLanguage);
    if (m_captions) m_captions->setActiveBackend(label);
    if (verbose()) {
        qCInfo(liveTranscriptionLog).noquote() << "Live transcription ready (backend: " + captiontext::q(label.value_or("none")) + ")";
    }
}

QCoro::Task<> LiveTranscriptionController::buildPipelines()
{
    const LiveCaptionStrategy strategy = captionStrategy();
    if (strategy == LiveCaptionStrategy::reTranscribe && m_captions) {
        m_captions->tellOnce(LiveCaptionsNotice::noStreamingLanguage());
    }
    if (strategy == LiveCaptionStrategy::englishStreaming) {
        auto building = buildEnglishStreamingPipelines();
        if (co_await std::move(building)) co_return;
    } else if (strategy == LiveCaptionStrategy::multilingualStreaming) {
        auto building = buildNemotronStreamingPipelines();
        if (co_await std::move(building)) co_return;
    }
    if (!m_parts.engine) co_return;
    auto loading = m_parts.engine->loadModel();
    co_await std::move(loading);
    m_micPipeline = makeReTranscribePipeline(LiveCaptionChannel::mic);
    m_appPipeline = makeReTranscribePipeline(LiveCaptionChannel::app);
}

QCoro::Task<bool> LiveTranscriptionController::buildEnglishStreamingPipelines()
{
    std::shared_ptr<LiveCaptionPipeline> sessions[2];
    for (const LiveCaptionChannel channel : {LiveCaptionChannel::mic, LiveCaptionChannel::app}) {
        auto asr = m_parts.eouSessionFactory();
        auto session = std::make_shared<EouStreamingCaptionSession>(asr, logChannel(channel), makeEventSink(channel));
        auto loading = asr->loadModels();
        const auto loaded = co_await std::move(loading);
        if (!loaded) {
            qCCritical(liveTranscriptionLog).noquote() << "EOU streaming model load failed, falling back: " + captiontext::q(loaded.error().userMessage());
            if (m_captions) {
                m_captions->setModelDownload(std::nullopt);
                m_captions->tellOnce(LiveCaptionsNotice::downloadFailed());
            }
            m_micPipeline.reset();
            m_appPipeline.reset();
            m_usingStreamingSession = false;
            co_return false;
        }
        sessions[channel == LiveCaptionChannel::app ? 1 : 0] = std::move(session);
    }
    m_micPipeline = sessions[0];
    m_appPipeline = sessions[1];
    m_usingStreamingSession = true;
    if (m_captions) m_captions->setModelDownload(std::nullopt);
    co_return true;
}

QCoro::Task<bool> LiveTranscriptionController::buildNemotronStreamingPipelines()
{
    if (!m_parts.engineLanguage) co_return false;
    std::weak_ptr<LiveTranscriptionController> weak = weak_from_this();
    SinkMaker makeSink = [weak](LiveCaptionChannel channel) -> EventSink {
        const auto self = weak.lock();
        return self ? self->makeEventSink(channel) : EventSink([](Event) {});
    };
    auto building = m_parts.nemotronPipelineFactory(*m_parts.engineLanguage, m_parts.vad, std::move(makeSink));
    auto built = co_await std::move(building);
    if (!built) {
        qCCritical(liveTranscriptionLog).noquote() << "Nemotron streaming model load failed, falling back: " + captiontext::q(built.error().userMessage());
        m_micPipeline.reset();
        m_appPipeline.reset();
        m_usingStreamingSession = false;
        co_return false;
    }
    m_micPipeline = built->mic;
    m_appPipeline = built->app;
    m_usingStreamingSession = true;
    co_return true;
}

QCoro::Task<std::expected<LiveTranscriptionController::PipelinePair, CaptionRecognitionError>>
LiveTranscriptionController::makeDefaultNemotronPipelines(std::string language, std::shared_ptr<BrookVAD> vad, SinkMaker makeSink)
{
    auto loading = loadSharedMultilingualModels(language);
    auto shared = co_await std::move(loading);
    if (!shared) co_return std::unexpected(shared.error());
    PipelinePair pair;
    for (const LiveCaptionChannel channel : {LiveCaptionChannel::mic, LiveCaptionChannel::app}) {
        auto manager = std::make_shared<NemotronAsrManager>(*shared, language, std::make_unique<VocalbrookMultilingualRecognizer>());
        auto detector = std::make_shared<BrookVADBoundaryDetector>(vad);
        auto session = std::make_shared<NemotronStreamingCaptionSession>(manager, detector, logChannel(channel), makeSink(channel));
        auto preparing = manager->prepare();
        const auto prepared = co_await std::move(preparing);
        if (!prepared) co_return std::unexpected(prepared.error());
        (channel == LiveCaptionChannel::mic ? pair.mic : pair.app) = std::move(session);
    }
    co_return pair;
}

std::shared_ptr<LiveCaptionPipeline> LiveTranscriptionController::makeReTranscribePipeline(LiveCaptionChannel channel)
{
    StreamingTranscribingEngine* engine = m_parts.engine;
    return std::make_shared<StreamingTranscriber>(
        [engine](std::vector<float> samples) -> QCoro::Task<std::expected<std::string, TranscriptionError>> {
            auto transcribing = engine->transcribeSamples(std::move(samples));
            co_return co_await std::move(transcribing);
        },
        logChannel(channel), m_parts.vad, makeEventSink(channel));
}

QCoro::Task<> LiveTranscriptionController::bindFeeds()
{
    auto retiringMic = m_micFeed.retire();
    co_await std::move(retiringMic);
    auto retiringApp = m_appFeed.retire();
    co_await std::move(retiringApp);
    if (m_micPipeline) {
        auto binding = m_micFeed.bind(m_micPipeline, {});
        co_await std::move(binding);
    }
    if (m_appPipeline) {
        auto binding = m_appFeed.bind(m_appPipeline, [] {
            auto resampler = std::make_shared<LiveAudioResampler>();
            return CaptionChannelFeed::Transform(
                [resampler](const audiotap::LiveAudioBuffer& buffer) { return resampler->resample(buffer); });
        });
        co_await std::move(binding);
    }
}

LiveTranscriptionController::EventSink LiveTranscriptionController::makeEventSink(LiveCaptionChannel channel)
{
    return [weak = weak_from_this(), channel](Event event) { handleEvent(weak, channel, std::move(event)); };
}

QCoro::Task<> LiveTranscriptionController::handleEvent(std::weak_ptr<LiveTranscriptionController> weak, LiveCaptionChannel channel,
                                                       Event event)
{
    auto self = weak.lock();
    if (!self || !self->m_captions) co_return;
    // Caption text never reaches the log: the journal cannot redact it.
    const QString kind = event.kind == Event::Kind::finalized ? QStringLiteral("final") : QStringLiteral("partial");
    if (self->verbose()) {
        qCInfo(liveTranscriptionLog).noquote()
            << "[" + captiontext::q(logChannel(channel)) + "] " + kind + ": " + QString::number(event.text.size()) + " bytes";
    }
    if (event.kind == Event::Kind::partial) {
        self->m_captions->applyPartial(std::move(event.text), channel);
        co_return;
    }
    auto matching = self->m_parts.speakerMatcher->match(std::move(event.audio));
    auto speaker = co_await std::move(matching);
    if (!self->m_captions) co_return;
    if (!speaker) {
        speaker = channel == LiveCaptionChannel::app ? self->m_captions->appLabel() : self->m_captions->micLabel();
    }
    self->m_captions->applyFinalized(std::move(event.text), channel, std::move(*speaker));
}

QCoro::Task<> LiveTranscriptionController::flush()
{
    auto done = std::make_shared<TaskCompletion>();
    m_pendingFlush = done;
    // The flush keeps the controller alive: a dropped controller still finishes its recording.
    [](std::shared_ptr<LiveTranscriptionController> self, std::shared_ptr<TaskCompletion> finished) -> QCoro::Task<> {
        auto retiringMic = self->m_micFeed.retire();
        co_await std::move(retiringMic);
        auto retiringApp = self->m_appFeed.retire();
        co_await std::move(retiringApp);
        std::optional<QCoro::Task<>> micFlush;
        std::optional<QCoro::Task<>> appFlush;
        if (self->m_micPipeline) micFlush.emplace(self->m_micPipeline->flush());
        if (self->m_appPipeline) appFlush.emplace(self->m_appPipeline->flush());
        if (micFlush) co_await std::move(*micFlush);
        if (appFlush) co_await std::move(*appFlush);
        finished->finish();
    }(shared_from_this(), done);
    co_await done->wait();
}

QCoro::Task<> LiveTranscriptionController::prepareForNextRecording()
{
    auto self = shared_from_this();
    if (const auto pending = m_pendingFlush) {
        co_await pending->wait();
        if (m_pendingFlush == pending) m_pendingFlush.reset();
    }
    const bool streaming = m_parts.engineLanguage.has_value();
    if (!m_usingStreamingSession && (!streaming || m_strategyResolved) && m_parts.engine) {
        m_micPipeline = makeReTranscribePipeline(LiveCaptionChannel::mic);
        m_appPipeline = makeReTranscribePipeline(LiveCaptionChannel::app);
    }
    auto binding = bindFeeds();
    co_await std::move(binding);
    if (m_captions) m_captions->clear();
    if (verbose()) qCInfo(liveTranscriptionLog).noquote() << "Live transcription reset for new recording";
}
