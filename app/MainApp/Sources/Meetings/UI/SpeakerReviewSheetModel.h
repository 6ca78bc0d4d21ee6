#pragma once

#include "Meetings/UI/SpeakerReviewMountWatch.h"
#include "Meetings/UI/SpeakerReviewService.h"
#include "Naming/UI/SpeakerNamingDialogModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QVariantList>

#include <functional>
#include <memory>
#include <map>
#include <string>

class UndoManager;

class ToastCenter;

// The speaker review of a finished meeting, as the sheet shows it: a thin view of the repair
// service's phase for one slug that hands every choice back to the service. GUI thread only.
class SpeakerReviewSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the meeting document")
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY changed)
    Q_PROPERTY(QString legacyMessage READ legacyMessage NOTIFY changed)
    Q_PROPERTY(QString correctionDetail READ correctionDetail NOTIFY changed)
    Q_PROPERTY(QString failureDetail READ failureDetail NOTIFY changed)
    // The review: notices above the rows, and one row per speaker as [{label, name, seconds}].
    Q_PROPERTY(QString captureNotice READ captureNotice NOTIFY changed)
    Q_PROPERTY(QString audioNotice READ audioNotice NOTIFY changed)
    Q_PROPERTY(QString audioActionTitle READ audioActionTitle NOTIFY changed)
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY changed)
    // The naming dialog over the review's speakers, while the review is shown.
    Q_PROPERTY(SpeakerNamingDialogModel* dialog READ dialog NOTIFY changed)

public:
    // `playback` carries where samples are read and cut, and how Settings opens; its other
    // callbacks are the sheet's own.
    // `profilesActive` tells whether the names given here are kept with saved voices; none: never.
    SpeakerReviewSheetModel(std::string slug, SpeakerReviewRepairing& service, QPointer<ToastCenter> toasts,
                            SpeakerNamingDialogModel::Presenter playback, std::function<void()> onClose,
                            std::function<bool()> profilesActive, QObject* parent = nullptr);
    ~SpeakerReviewSheetModel() override;

    // "progress", "review", "legacyChoice", "correctionChoice" or "failed".
    QString content() const;
    QString progressMessage() const;
    // "Older samples for A, B, and C cannot be linked to a specific meeting. Choose how to handle them."
    QString legacyMessage() const;
    // "1 manual correction couldn't be matched safely after re-analysis."
    QString correctionDetail() const;
    QString failureDetail() const;
    QString captureNotice() const;
    QString audioNotice() const;
    // "Download", "Try Again" or empty.
    QString audioActionTitle() const;
    QVariantList speakers() const;
    SpeakerNamingDialogModel* dialog() const noexcept { return m_dialog.get(); }
    // Used for the save's undo when the toast queue has none.
    void setUndoManager(UndoManager* undoManager) { m_undoManager = undoManager; }

    // The sheet came on screen: a review not yet under way starts; one under way shows where it stands.
    Q_INVOKABLE void appeared();
    // The sheet went: a saved review returns to idle; any other phase is left as it is.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void back();
    Q_INVOKABLE void keepLegacySamples();
    Q_INVOKABLE void replaceLegacySamples();
    Q_INVOKABLE void keepCurrentWording();
    Q_INVOKABLE void useNewTranscription();
    Q_INVOKABLE void close();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void volumeMounted();
    Q_INVOKABLE void performAudioAction();
    // A name typed in a speaker's row; kept with the service's draft.
    Q_INVOKABLE void setName(const QString& label, const QString& name);
    // Save the names, or leave the review without saving.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void skip();

Q_SIGNALS:
    void changed();

private:
    void serviceChanged();

    std::string m_slug;
    QPointer<SpeakerReviewRepairing> m_service;
    QPointer<ToastCenter> m_toasts;
    SpeakerNamingDialogModel::Presenter m_playback;
    std::function<void()> m_onClose;
    std::function<bool()> m_profilesActive;
    bool m_closedAfterSave = false;
    QPointer<UndoManager> m_undoManager;
    // Names typed in this sheet, over the draft's.
    std::map<std::string, std::string> m_names;
    SpeakerReviewMountWatch m_mounts;
    // The dialog's inputs from the review draft: a finished meeting, no re-analysis here.
    void updateDialog();
    SpeakerNamingDialogInputs dialogInputs() const;
    std::unique_ptr<SpeakerNamingDialogModel> m_dialog;
    std::vector<SpeakerReviewDraftSpeaker> m_dialogSpeakers;
    SpeakerRepairPhase m_dialogPhase;
    std::map<std::string, SpeakerAuthorityRecord> m_authorities;  // attestations of the last confirmation
    QUuid m_reviewID = QUuid::createUuid();  // a volume connected while the sheet is open may hold the audio
};
