#pragma once

#include "Audio/Store/RecordingStore.h"
#include "Naming/UI/VoiceEnrollmentLogic.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"
#include "Support/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The sheet that adds people from an existing recording: choose a file, find its speakers, name
// them in the naming dialog, save their voices. One run at a time; closing the sheet (destroying
// the model) drops a run in progress. Main thread.
class VoiceEnrollmentModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString diarizingTitle READ diarizingTitle NOTIFY stageChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(QString foundCaption READ foundCaption NOTIFY stageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stageChanged)
    Q_PROPERTY(QObject* namingDialog READ namingDialog NOTIFY stageChanged)

public:
    // Capitalised: QML reads enumerators only by an upper-case first letter.
    enum class Stage { Diarizing, Naming, Error, PickFile };
    Q_ENUM(Stage)

    using Payload = VoiceEnrollmentLogic::NamingPayload;
    // Builds the naming dialog's model for a payload; the answer goes to the callback. The
    // model owns what it returns while the naming stage lasts.
    using NamingDialogFactory = std::function<std::unique_ptr<QObject>(
        const Payload& payload, std::shared_ptr<SpeakerMatcher> matcher, const RecordingStore& audioStore,
        std::function<void(SpeakerNamingResult)> onComplete)>;
    using Clock = std::function<VoiceTimestamp()>;

    struct Inputs {
        std::shared_ptr<SpeakerMatcher> matcher;
        DiarizationFactory diarizerFactory;
        RecordingStore audioStore;
        std::function<void()> onClose;
        std::function<void(std::vector<std::string> savedNames)> onFinished;
        NamingDialogFactory namingDialog {};
        Clock clock {};
    };

    explicit VoiceEnrollmentModel(Inputs inputs, QObject* parent = nullptr);
    ~VoiceEnrollmentModel() override;

    Stage stage() const noexcept;
    QString diarizingTitle() const;
    QString elapsedText() const;
    QString foundCaption() const;
    QString errorMessage() const;
    QObject* namingDialog() const noexcept { return m_namingDialog.get(); }
    double elapsed() const noexcept { return m_elapsed; }
    const VoiceEnrollmentLogic::Stage& currentStage() const noexcept { return m_stage; }

    // The folder "Browse Past Recordings…" opens at: the store's "recordings", made when missing
    // (a failure is ignored: the picker still opens there).
    Q_INVOKABLE QUrl recordingsFolder() const;
    // A file confirmed in the picker: identify its speakers with an automatic count.
    Q_INVOKABLE void chooseFile(const QUrl& url);
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void close();
    void startDiarization(const std::filesystem::path& url, SpeakerCountConstraint speakerCount);
    // The naming dialog's answer.
    void complete(const SpeakerNamingResult& result);

Q_SIGNALS:
    void stageChanged();
    void elapsedChanged();

private:
    static QCoro::Task<void> diarize(QPointer<VoiceEnrollmentModel> self, std::uint64_t generation,
                                     std::filesystem::path url, SpeakerCountConstraint speakerCount,
                                     CancellationToken cancel);
    void setStage(VoiceEnrollmentLogic::Stage stage);
    void stopElapsed();

    Inputs m_inputs;
    VoiceEnrollmentLogic::Stage m_stage = VoiceEnrollmentLogic::Stage::pickFile();
    std::optional<std::chrono::steady_clock::time_point> m_diarizeStart;
    double m_elapsed = 0;
    QTimer m_elapsedTimer;
    std::uint64_t m_generation = 0;  // the current run; a newer one or closing drops the older
    CancellationToken m_running;
    std::unique_ptr<QObject> m_namingDialog;
};
