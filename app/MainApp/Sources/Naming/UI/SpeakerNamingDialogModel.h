#pragma once

#include "Naming/SpeakerNamingDialog.h"
#include "Naming/SpeakerSnippetRequestCoordinator.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class RecordingStore;

// The speaker rows of the naming dialog; a row's data changes in place, so a field keeps its
// focus while its name is typed.
class SpeakerRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the naming dialog's model")
public:
    enum Role {
        numberRole = Qt::UserRole + 1,
        labelRole,
        timeTextRole,
        statusTextRole,
        statusSymbolRole,
        samplesRole,  // [{title, identifier, playing, mark}]
        showsSamplesRole,
        showsNoSampleTextRole,
        playbackFailedRole,
        hasNameRole,
        nameRole,
        chipsRole,
        disclosureRole,  // "", "more" or "less"
        hiddenCountRole,
        offersSeparationRole,
        isSeparatingRole,
        canSubmitSeparationRole,
        separationUnavailableRole,
        offersReanalysisRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows; only rows that changed are reported.
    void apply(std::vector<SpeakerRowPresentation> rows);

private:
    std::vector<SpeakerRowPresentation> m_rows;
};

// The naming dialog for QML: a thin holder of the dialog's decisions that carries out their
// effects (answers, drafts, playback) and plays voice samples. GUI thread only.
class SpeakerNamingDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by its presenter")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString meetingTitle READ meetingTitle NOTIFY changed)
    Q_PROPERTY(QString speakerCountLine READ speakerCountLine NOTIFY changed)
    Q_PROPERTY(QString stageText READ stageText NOTIFY changed)
    Q_PROPERTY(bool analyzing READ analyzing NOTIFY changed)
    Q_PROPERTY(bool canReanalyze READ canReanalyze NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(bool showsRetranscribedNotice READ showsRetranscribedNotice NOTIFY changed)
    Q_PROPERTY(QString foundVoicesLine READ foundVoicesLine NOTIFY changed)
    Q_PROPERTY(QString analysisFailure READ analysisFailure NOTIFY changed)
    Q_PROPERTY(bool showsLocalOnlyNotice READ showsLocalOnlyNotice NOTIFY changed)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY changed)
    Q_PROPERTY(bool showsUndoSplit READ showsUndoSplit NOTIFY changed)
    Q_PROPERTY(bool showsReanalysis READ showsReanalysis NOTIFY changed)
    Q_PROPERTY(bool exactCount READ exactCount NOTIFY changed)
    Q_PROPERTY(int rerunCount READ rerunCount NOTIFY changed)
    Q_PROPERTY(QString reanalysisEffect READ reanalysisEffect NOTIFY changed)
    Q_PROPERTY(QVariantList warnings READ warnings NOTIFY changed)
    Q_PROPERTY(SpeakerRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString footerCounts READ footerCounts NOTIFY changed)
    Q_PROPERTY(bool graceActive READ graceActive NOTIFY changed)
    Q_PROPERTY(bool isCompletedMeeting READ isCompletedMeeting NOTIFY changed)
    Q_PROPERTY(QString leaveTitle READ leaveTitle NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(bool attestationOpen READ attestationOpen NOTIFY changed)
    Q_PROPERTY(QStringList attestationNames READ attestationNames NOTIFY changed)

public:
    // What the presenter does with the dialog's reports; absent actions are not offered.
    struct Presenter {
        std::function<void(SpeakerNamingResult)> onComplete;
        std::function<void(const std::map<std::string, std::string>&)> onDraftChange;
        std::function<void()> onOpenSettings;
        std::function<void(const SpeakerSeparationRequest&)> onSeparateVoice;
        std::function<void()> onUndoSplit;
        const RecordingStore* audioStore = nullptr;  // none: samples are read as plain audio files
        std::filesystem::path snippetFolder;
        std::filesystem::path scratchDir;
        std::function<VoiceTimestamp()> clock;  // the attestation's moment; the system clock without one
        // Seconds on a steady clock, for the keyboard grace period; time since opening without one.
        std::function<double()> steadySeconds;
        std::optional<std::string> appVersion;
    };

    // The inputs' action flags follow the presenter's actions.
    SpeakerNamingDialogModel(SpeakerNamingDialogInputs inputs, Presenter presenter, QObject* parent = nullptr);
    ~SpeakerNamingDialogModel() override;

    void setInputs(SpeakerNamingDialogInputs inputs);
    const SpeakerNamingDialog& dialog() const noexcept { return m_dialog; }

    QString title() const;
    QString meetingTitle() const;
    QString speakerCountLine() const;
    QString stageText() const;
    bool analyzing() const { return m_dialog.isAnalyzing(); }
    bool canReanalyze() const { return m_dialog.inputs().supportsReanalysis; }
    QString saveError() const;
    bool showsRetranscribedNotice() const;
    QString foundVoicesLine() const;
    QString analysisFailure() const;
    bool showsLocalOnlyNotice() const { return !m_dialog.inputs().profilesActive; }
    bool canOpenSettings() const { return bool(m_presenter.onOpenSettings); }
    bool showsUndoSplit() const { return m_dialog.inputs().hasPendingSplit && bool(m_presenter.onUndoSplit); }
    bool showsReanalysis() const { return m_dialog.state().showsReanalysis; }
    bool exactCount() const { return m_dialog.state().reanalysisMode == SpeakerReanalysisMode::exact; }
    int rerunCount() const { return m_dialog.state().rerunCount; }
    QString reanalysisEffect() const;
    QVariantList warnings() const;
    SpeakerRowsModel* rows() noexcept { return &m_rows; }
    QString footerCounts() const;
    bool graceActive() const { return m_dialog.state().keyboardGracePeriodActive; }
    bool isCompletedMeeting() const { return m_dialog.inputs().reviewContext.isCompletedMeeting(); }
    QString leaveTitle() const;
    QString saveTitle() const;
    bool attestationOpen() const { return !m_dialog.state().pendingAttestation.empty(); }
    QStringList attestationNames() const;

    // The view came on screen, or went away.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    Q_INVOKABLE void setName(int row, const QString& name);
    Q_INVOKABLE void setKnownExpanded(int row, bool expanded);
    Q_INVOKABLE void save();
    Q_INVOKABLE void keepForLater();
    Q_INVOKABLE void completeAttestation(const QStringList& checked);
    Q_INVOKABLE void cancelAttestation();

    Q_INVOKABLE void toggleReanalysis();
    Q_INVOKABLE void showReanalysis();
    Q_INVOKABLE void hideReanalysis();
    Q_INVOKABLE void setExactCount(bool exact);
    Q_INVOKABLE void setRerunCount(int count);
    Q_INVOKABLE void analyze();
    Q_INVOKABLE void useAutomatic();
    Q_INVOKABLE void cancelAnalysis();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void undoSplit();

    Q_INVOKABLE void sameSpeaker(int warning);
    Q_INVOKABLE void differentSpeakers(int warning);

    // Starts, or stops when it plays, sample `sample` of row `row`.
    Q_INVOKABLE void play(int row, int sample);
    Q_INVOKABLE void beginSeparation(int row);
    Q_INVOKABLE void cancelSeparation();
    // 0 Speaker A, 1 Speaker B, 2 Not sure.
    Q_INVOKABLE void setSampleMark(int row, int sample, int mark);
    Q_INVOKABLE void submitSeparation(int row);

    // The sample file now held, for tests.
    std::optional<std::filesystem::path> snippetFile() const { return m_snippetFile; }

Q_SIGNALS:
    void changed();

private:
    double now() const;
    void run(SpeakerNamingDialog::Effects effects);
    void stopPlayback();
    void discardSnippet();
    void publish();
    void armGraceTimer();

    SpeakerNamingDialog m_dialog;
    Presenter m_presenter;
    SpeakerRowsModel m_rows;
    SpeakerNamingDialogState m_shownState;
    SpeakerNamingDialogInputs m_shownInputs;
    bool m_published = false;
    QElapsedTimer m_clock;
    QTimer m_graceTimer;
    SpeakerSnippetRequestCoordinator m_requests;
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
    std::optional<std::filesystem::path> m_snippetFile;
    bool m_visible = false;
};
