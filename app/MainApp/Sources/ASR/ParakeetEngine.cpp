#include "ASR/ParakeetEngine.h"

#include "ASR/ParakeetTokenGrouping.h"
#include "Support/WorkerThreads.h"
#include "Support/Logging.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>

#include <QCoreApplication>
#include <QPointer>

#include <qcoro/qcorofuture.h>

TALLYHOLLOW_LOG(parakeetEngineLog, "ParakeetEngine")

namespace {

using vocalbrook::AsrManager;

std::string trimSpacesAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<vocalbrook::Language> languageOf(const std::optional<std::string>& code)
{
    if (!code || code->empty()) return std::nullopt;
    return vocalbrook::languageFromRawValue(*code);
}

// The models are read from an installed release with the hub offline: a file the hub or the
// model layer cannot read is damaged (or gone); anything else failed in loading good files.
ModelFailure loadFailureOf(const vocalbrook::AsrModelsError& error) noexcept
{
    using Kind = vocalbrook::AsrModelsError::Kind;
    switch (error.kind) {
    case Kind::modelNotFound:
    case Kind::hubFailed:
    case Kind::modelFailed: return ModelFailure::damagedFiles;
    case Kind::downloadFailed:
    case Kind::loadingFailed:
    case Kind::modelCompilationFailed:
    case Kind::fileSystemFailed: return ModelFailure::loadFailed;
    }
    return ModelFailure::loadFailed;
}

}  // namespace

ParakeetEngine::ParakeetEngine(std::shared_ptr<PinnedModelRuntime> runtime, QObject* parent)
    : QObject(parent), m_runtime(std::move(runtime))
{
}

ParakeetEngine::~ParakeetEngine() = default;

void ParakeetEngine::setModelState(EngineModelState state)
{
    if (state == m_modelState) return;
    m_modelState = state;
    Q_EMIT modelStateChanged();
}

void ParakeetEngine::setLastLoadError(std::optional<std::string> error)
{
    if (error == m_lastLoadError) return;
    m_lastLoadError = std::move(error);
    Q_EMIT lastLoadErrorChanged();
}

void ParakeetEngine::setDownloadProgress(double progress)
{
    if (progress == m_downloadProgress) return;
    m_downloadProgress = progress;
    Q_EMIT downloadProgressChanged();
}

void ParakeetEngine::setTranscriptionProgress(double progress)
{
    if (progress == m_transcriptionProgress) return;
    m_transcriptionProgress = progress;
    Q_EMIT transcriptionProgressChanged();
}

void ParakeetEngine::setLanguage(std::optional<std::string> language)
{
    if (language == m_language) return;
    m_language = std::move(language);
    Q_EMIT languageChanged();
}

QCoro::Task<> ParakeetEngine::loadModel()
{
    auto joined = m_modelLoad.run([this]() { return performLoad(); });
    co_await std::move(joined);
}

QCoro::Task<> ParakeetEngine::performLoad()
{
    const QPointer<ParakeetEngine> self(this);
    setModelState(EngineModelState::downloading);
    setDownloadProgress(0.0);
    setLastLoadError(std::nullopt);
    m_lastLoadFailure.reset();
    const auto fail = [this](const std::string& description, ModelFailure failure) {
        qCCritical(parakeetEngineLog).noquote() << "Parakeet model load failed:" << QString::fromStdString(description);
        // A failed reload keeps the recogniser that was loaded before, and it still serves.
        setModelState(m_asrManager ? EngineModelState::loaded : EngineModelState::unloaded);
        setDownloadProgress(0.0);
        m_lastLoadFailure = failure;
        setLastLoadError(description);
    };

    // Awaited tasks and futures are named first: GCC 12 destroys temporaries of a co_await
    // expression twice.
    PinnedModelRuntime::ProgressHandler onProgress = [self](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, fraction] {
                if (self) self->setDownloadProgress(fraction);
            },
            Qt::QueuedConnection);
    };
    auto installing = m_runtime->install(std::string(pinnedModelStableID), std::move(onProgress));
    auto installed = co_await std::move(installing);
    if (!self) co_return;
    if (!installed) {
        fail(installed.error().userMessage(), installed.error().modelFailure());
        co_return;
    }
    setModelState(EngineModelState::loading);
    setDownloadProgress(1.0);
    if (!installed->model.runtime.path) {
        const auto missing = PinnedModelStoreError::invalidInstallation("Parakeet runtime path is missing");
        fail(missing.userMessage(), missing.modelFailure());
        co_return;
    }
    const std::filesystem::path folder = installed->folder / *installed->model.runtime.path;
    using LoadFailure = std::pair<std::string, ModelFailure>;
    auto loading = runOnWorker([folder, release = installed->folder]()
                                   -> std::expected<std::shared_ptr<AsrManager>, LoadFailure> {
        auto models = vocalbrook::AsrModels::load(folder, vocalbrook::AsrModels::defaultConfiguration(),
                                                  vocalbrook::AsrModelVersion::ultra,
                                                  vocalbrook::ParakeetEncoderPrecision::int8);
        if (!models) {
            const ModelFailure failure = loadFailureOf(models.error());
            if (failure == ModelFailure::damagedFiles) {
                // Gone, so the next load downloads the release again instead of failing the same way.
                std::error_code ignored;
                std::filesystem::remove_all(release, ignored);
            }
            return std::unexpected(LoadFailure {models.error().userMessage(), failure});
        }
        auto manager = std::make_shared<AsrManager>(vocalbrook::ASRConfig::defaultConfig());
        manager->loadModels(*models);
        return manager;
    });
    auto loaded = co_await loading;
    if (!self) co_return;
    if (!loaded) {
        fail(loaded.error().first, loaded.error().second);
        co_return;
    }
    m_asrManager = std::move(*loaded);
    setModelState(EngineModelState::loaded);
}

QCoro::Task<std::shared_ptr<AsrManager>> ParakeetEngine::ensureModel()
{
    if (m_asrManager) co_return std::shared_ptr<AsrManager>(m_asrManager);  // a copy: GCC 12 moves a member named in co_return
    const QPointer<ParakeetEngine> self(this);
    qCInfo(parakeetEngineLog).noquote() << "Parakeet: model not loaded, loading…";
    co_await loadModel();
    if (!self) co_return std::shared_ptr<AsrManager>();
    if (m_asrManager) {
        qCInfo(parakeetEngineLog).noquote() << "Parakeet: model loaded successfully";
    } else {
        qCCritical(parakeetEngineLog).noquote()
            << "Parakeet: model load FAILED, state=" + QString::fromUtf8(toString(m_modelState).data());
    }
    co_return std::shared_ptr<AsrManager>(m_asrManager);
}

std::vector<TimestampedSegment> ParakeetEngine::segmentsOf(const vocalbrook::ASRResult& result)
{
    if (result.tokenTimings && !result.tokenTimings->empty()) {
        return ParakeetTokenGrouping::groupIntoSegments(*result.tokenTimings);
    }
    if (!result.text.empty()) {
        return {TimestampedSegment{0.0, result.duration, trimSpacesAndTabs(result.text), "", {}, std::nullopt}};
    }
    return {};
}

QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>>
ParakeetEngine::transcribeSegments(std::filesystem::path audioPath, CancellationToken cancellation)
{
    const QPointer<ParakeetEngine> self(this);
    const std::shared_ptr<AsrManager> manager = co_await ensureModel();
    if (!self) co_return std::unexpected(TranscriptionError::modelNotLoaded());
    if (!manager) co_return std::unexpected(TranscriptionError::modelNotLoaded(m_lastLoadFailure));
    setTranscriptionProgress(0.0);
    const std::optional<vocalbrook::Language> language = languageOf(m_language);
    auto transcribing = runOnWorker([manager, audioPath, language, cancellation]()
                                           -> std::expected<vocalbrook::ASRResult, vocalbrook::ASRError> {
        auto state = vocalbrook::TdtDecoderState::make(manager->decoderLayerCount());
        if (!state) return std::unexpected(state.error());
        // The track lies in its job's private work folder: converted samples spill beside it and
        // go when that folder goes.
        return manager->transcribe(audioPath, *state, language, cancellation.stopToken(), audioPath.parent_path());
    });
    auto result = co_await transcribing;
    if (!result) co_return std::unexpected(TranscriptionError::recognitionFailed(result.error().userMessage()));
    if (self) setTranscriptionProgress(1.0);
    co_return segmentsOf(*result);
}

QCoro::Task<std::expected<std::string, TranscriptionError>>
ParakeetEngine::transcribeSamples(std::vector<float> samples, CancellationToken cancellation)
{
    const QPointer<ParakeetEngine> self(this);
    const std::shared_ptr<AsrManager> manager = co_await ensureModel();
    if (!self) co_return std::unexpected(TranscriptionError::modelNotLoaded());
    if (!manager) co_return std::unexpected(TranscriptionError::modelNotLoaded(m_lastLoadFailure));
    const std::optional<vocalbrook::Language> language = languageOf(m_language);
    auto transcribing = runOnWorker([manager, samples = std::move(samples), language, cancellation]() mutable
                                           -> std::expected<vocalbrook::ASRResult, vocalbrook::ASRError> {
        auto state = vocalbrook::TdtDecoderState::make(manager->decoderLayerCount());
        if (!state) return std::unexpected(state.error());
        return manager->transcribe(std::move(samples), *state, language, cancellation.stopToken());
    });
    auto result = co_await transcribing;
    if (!result) co_return std::unexpected(TranscriptionError::recognitionFailed(result.error().userMessage()));
    co_return trimSpacesAndTabs(result->text);
}
