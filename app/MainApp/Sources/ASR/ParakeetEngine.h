#pragma once

#include "ASR/TranscribingEngine.h"
#include "Inference/PinnedModelRuntime.h"
#include "Support/SingleFlight.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace vocalbrook {
class AsrManager;
struct ASRResult;
}  // namespace vocalbrook

// The application's one speech-recognition engine: installs the pinned Parakeet model, loads it
// into a recogniser (one load at a time, joined by concurrent callers) and transcribes files and
// sample buffers. Lives on the GUI thread; the recogniser runs on worker threads, and the engine
// does not serialise its calls. Properties notify only on change.
class ParakeetEngine : public QObject, public StreamingTranscribingEngine {
    Q_OBJECT
    Q_PROPERTY(EngineModel::State modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(QString lastLoadError READ lastLoadErrorText NOTIFY lastLoadErrorChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(double transcriptionProgress READ transcriptionProgress NOTIFY transcriptionProgressChanged)
    Q_PROPERTY(QString language READ languageText NOTIFY languageChanged)
public:
    static constexpr std::string_view pinnedModelStableID = "brook.parakeet.ultra";

    explicit ParakeetEngine(std::shared_ptr<PinnedModelRuntime> runtime, QObject* parent = nullptr);
    ~ParakeetEngine() override;

    std::string engineTypeName() const override { return "ParakeetEngine"; }
    EngineModelState modelState() const override { return m_modelState; }
    double downloadProgress() const override { return m_downloadProgress; }
    std::optional<std::string> lastLoadError() const override { return m_lastLoadError; }
    // Why the last load failed, in terms a person can act on; none after a good load.
    std::optional<ModelFailure> lastLoadFailure() const noexcept { return m_lastLoadFailure; }
    double transcriptionProgress() const { return m_transcriptionProgress; }
    const std::optional<std::string>& language() const noexcept { return m_language; }
    void setLanguage(std::optional<std::string> language);

    QCoro::Task<> loadModel() override;
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>>
    transcribeSegments(std::filesystem::path audioPath, CancellationToken cancellation = {}) override;
    QCoro::Task<std::expected<std::string, TranscriptionError>>
    transcribeSamples(std::vector<float> samples, CancellationToken cancellation = {}) override;

    // Segments of one result: grouped token timings, else one segment of the whole text, else none.
    static std::vector<TimestampedSegment> segmentsOf(const vocalbrook::ASRResult& result);

Q_SIGNALS:
    void modelStateChanged();
    void lastLoadErrorChanged();
    void downloadProgressChanged();
    void transcriptionProgressChanged();
    void languageChanged();

private:
    QCoro::Task<> performLoad();
    QCoro::Task<std::shared_ptr<vocalbrook::AsrManager>> ensureModel();
    void setModelState(EngineModelState state);
    void setLastLoadError(std::optional<std::string> error);
    void setDownloadProgress(double progress);
    void setTranscriptionProgress(double progress);
    QString lastLoadErrorText() const { return m_lastLoadError ? QString::fromStdString(*m_lastLoadError) : QString(); }
    QString languageText() const { return m_language ? QString::fromStdString(*m_language) : QString(); }

    std::shared_ptr<PinnedModelRuntime> m_runtime;
    EngineModelState m_modelState = EngineModelState::unloaded;
    std::optional<std::string> m_lastLoadError;
    std::optional<ModelFailure> m_lastLoadFailure;
    double m_downloadProgress = 0.0;
    double m_transcriptionProgress = 0.0;
    std::optional<std::string> m_language;
    std::shared_ptr<vocalbrook::AsrManager> m_asrManager;
    SingleFlight m_modelLoad;
};
