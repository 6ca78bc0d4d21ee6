#include "Meetings/UI/SpeakerReviewSheetModel.h"

#include "Capture/CaptureEvidence.h"
#include "Meetings/Presentation/CaptureEvidencePresentation.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"

#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

// The sheet shows the naming dialog: whoever shows the sheet gets its module.
Q_IMPORT_QML_PLUGIN(Tallyhollow_NamingPlugin)

namespace {

using Kind = SpeakerRepairPhase::Kind;

// "A", "A and B", "A, B, and C".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        }
        text += names[i];
    }
    return text;
}

}  // namespace

SpeakerReviewSheetModel::SpeakerReviewSheetModel(std::string slug, SpeakerReviewRepairing& service,
                                                 QPointer<ToastCenter> toasts, SpeakerNamingDialogModel::Presenter playback,
                                                 std::function<void()> onClose, std::function<bool()> profilesActive,
                                                 QObject* parent)
    : QObject(parent)
    , m_slug(std::move(slug))
    , m_service(&service)
    , m_toasts(std::move(toasts))
    , m_playback(std::move(playback))
    , m_onClose(std::move(onClose))
    , m_profilesActive(std::move(profilesActive))
{
    connect(&service, &SpeakerReviewRepairing::changed, this, &SpeakerReviewSheetModel::serviceChanged);
    connect(&m_mounts, &SpeakerReviewMountWatch::mountsChanged, this, &SpeakerReviewSheetModel::volumeMounted);
    updateDialog();
}

SpeakerReviewSheetModel::~SpeakerReviewSheetModel() = default;

SpeakerNamingDialogInputs SpeakerReviewSheetModel::dialogInputs() const
{
    SpeakerNamingDialogInputs inputs;
    if (m_dialogPhase.namingData) {
        // The service's draft: its samples, analysis state and revision drive the dialog.
        inputs.data = *m_dialogPhase.namingData;
        inputs.supportsReanalysis = !m_dialogPhase.manualOnly;
    } else {
        inputs.data.jobID = m_reviewID;
        inputs.data.revision = QUuid::createUuid();
    }
    for (const auto& speaker : m_dialogSpeakers) {
        inputs.data.mapping[speaker.label] = speaker.name;
        inputs.data.speakingTimes[speaker.label] = speaker.speakingSeconds;
    }
    // The draft carries names the user typed earlier; the dialog starts from them.
    inputs.data.draftNames = inputs.data.mapping;
    inputs.reviewContext = SpeakerReviewContext::completedMeeting(m_dialogPhase.needsRetranscription,
                                                                  m_dialogPhase.retranscribed);
    inputs.profilesActive = m_profilesActive && m_profilesActive();
    inputs.knownSpeakerNames = m_dialogPhase.knownSpeakerNames;
    return inputs;
}

void SpeakerReviewSheetModel::updateDialog()
{
    const bool reviewing = m_service && m_service->phase(m_slug).kind == Kind::review;
    if (!reviewing) {
        return;
    }
    const SpeakerRepairPhase phase = m_service->phase(m_slug);
    if (m_dialog && phase.speakers == m_dialogSpeakers && phase.namingData == m_dialogPhase.namingData
        && phase.knownSpeakerNames == m_dialogPhase.knownSpeakerNames) {
        return;
    }
    m_dialogSpeakers = phase.speakers;
    m_dialogPhase = phase;
    if (m_dialog) {
        m_dialog->setInputs(dialogInputs());
        return;
    }
    SpeakerNamingDialogModel::Presenter presenter;
    presenter.audioStore = m_playback.audioStore;
    presenter.snippetFolder = m_playback.snippetFolder;
    presenter.scratchDir = m_playback.scratchDir;
    presenter.onOpenSettings = m_playback.onOpenSettings;
    presenter.onDraftChange = [this](const std::map<std::string, std::string>& names) {
        for (const auto& [label, name] : names) {
            m_names[label] = name;
        }
        if (m_service) {
            m_service->saveReviewDraft(m_slug, names);
        }
    };
    presenter.onComplete = [this](SpeakerNamingResult result) {
        if (result.kind == SpeakerNamingResult::Kind::confirmed) {
            for (const auto& [label, name] : result.confirmation.mapping) {
                m_names[label] = name;
            }
            m_authorities = result.confirmation.attestations;
            confirm();
        } else if (result.kind == SpeakerNamingResult::Kind::reanalyze) {
            if (m_service) {
                m_service->reanalyze(m_slug, result.speakerCount, result.draftMapping);
            }
        } else if (result.kind == SpeakerNamingResult::Kind::cancelReanalysis) {
            if (m_service) {
                m_service->stopReanalysis(m_slug);
            }
        } else if (result.kind == SpeakerNamingResult::Kind::skipped) {
            skip();
        }
    };
    m_dialog = std::make_unique<SpeakerNamingDialogModel>(dialogInputs(), std::move(presenter));
}

void SpeakerReviewSheetModel::serviceChanged()
{
    updateDialog();
    Q_EMIT changed();
    if (!m_service || m_closedAfterSave || m_service->phase(m_slug).kind != Kind::saved) {
        return;
    }
    // Saved: the sheet goes first, then says so.
    m_closedAfterSave = true;
    if (m_onClose) {
        m_onClose();
    }
    if (m_toasts) {
        m_toasts->show(QStringLiteral("Speakers updated"));
    }
}

QString SpeakerReviewSheetModel::content() const
{
    if (!m_service) {
        return QStringLiteral("progress");
    }
    switch (m_service->phase(m_slug).kind) {
    case Kind::idle:
    case Kind::loadingExisting:
    case Kind::saving:
    case Kind::saved:
        return QStringLiteral("progress");
    case Kind::review:
        return QStringLiteral("review");
    case Kind::chooseLegacyProfile:
        return QStringLiteral("legacyChoice");
    case Kind::chooseCorrectionPolicy:
        return QStringLiteral("correctionChoice");
    case Kind::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("progress");
}

QString SpeakerReviewSheetModel::progressMessage() const
{
    const Kind kind = m_service ? m_service->phase(m_slug).kind : Kind::idle;
    return kind == Kind::saving || kind == Kind::saved ? QStringLiteral("Saving speaker changes…")
                                                       : QStringLiteral("Loading speakers…");
}

QString SpeakerReviewSheetModel::legacyMessage() const
{
    const auto names = m_service ? m_service->phase(m_slug).legacyNames : std::vector<std::string> {};
    return QString::fromStdString("Older samples for " + listed(names)
                                  + " cannot be linked to a specific meeting. Choose how to handle them.");
}

QString SpeakerReviewSheetModel::correctionDetail() const
{
    const std::int64_t count = m_service ? m_service->phase(m_slug).affectedCount : 0;
    return QString::fromStdString(std::to_string(count) + " manual " + (count == 1 ? "correction" : "corrections")
                                  + " couldn't be matched safely after re-analysis.");
}

QString SpeakerReviewSheetModel::failureDetail() const
{
    return m_service ? QString::fromStdString(m_service->phase(m_slug).message) : QString();
}

void SpeakerReviewSheetModel::appeared()
{
    if (m_service && m_service->phase(m_slug).kind == Kind::idle) {
        m_service->startReview(m_slug);
    }
}

void SpeakerReviewSheetModel::disappeared()
{
    // A sample still playing stops with the sheet.
    if (m_dialog) {
        m_dialog->disappeared();
    }
    if (m_service && m_service->phase(m_slug).kind == Kind::saved) {
        m_service->dismissSaved(m_slug);
    }
}

void SpeakerReviewSheetModel::back()
{
    if (m_service) {
        m_service->backToReview(m_slug);
    }
}

void SpeakerReviewSheetModel::keepLegacySamples()
{
    if (m_service) {
        m_service->continueAfterLegacyChoice(m_slug, false);
    }
}

void SpeakerReviewSheetModel::replaceLegacySamples()
{
    if (m_service) {
        m_service->continueAfterLegacyChoice(m_slug, true);
    }
}

void SpeakerReviewSheetModel::keepCurrentWording()
{
    if (m_service) {
        m_service->continueAfterCorrectionChoice(m_slug, false);
    }
}

void SpeakerReviewSheetModel::useNewTranscription()
{
    if (m_service) {
        m_service->continueAfterCorrectionChoice(m_slug, true);
    }
}

void SpeakerReviewSheetModel::close()
{
    if (m_service) {
        m_service->cancel(m_slug);
    }
    if (m_onClose) {
        m_onClose();
    }
}

void SpeakerReviewSheetModel::tryAgain()
{
    if (m_service) {
        m_service->startReview(m_slug);
    }
}

void SpeakerReviewSheetModel::volumeMounted()
{
    if (m_service) {
        m_service->refreshReviewAudio(m_slug);
    }
}

QString SpeakerReviewSheetModel::captureNotice() const
{
    if (!m_service) {
        return {};
    }
    const SpeakerRepairPhase phase = m_service->phase(m_slug);
    if (phase.kind != Kind::review) {
        return {};
    }
    const auto message = CaptureEvidencePresentation::message(CaptureEvidenceCodec::decode(phase.captureEvidenceJSON));
    return QString::fromStdString(message.value_or(std::string()));
}

QString SpeakerReviewSheetModel::audioNotice() const
{
    if (!m_service) {
        return {};
    }
    const auto notice = m_service->reviewAudioNotice(m_slug);
    return notice ? QString::fromStdString(notice->message) : QString();
}

QString SpeakerReviewSheetModel::audioActionTitle() const
{
    const auto notice = m_service ? m_service->reviewAudioNotice(m_slug) : std::nullopt;
    if (!notice || !notice->action) {
        return {};
    }
    switch (*notice->action) {
    case SpeakerReviewAudioNotice::Action::download:
        return QStringLiteral("Download");
    case SpeakerReviewAudioNotice::Action::recheck:
        return QStringLiteral("Try Again");
    }
    return {};
}

void SpeakerReviewSheetModel::performAudioAction()
{
    const auto notice = m_service ? m_service->reviewAudioNotice(m_slug) : std::nullopt;
    if (!notice || !notice->action) {
        return;
    }
    switch (*notice->action) {
    case SpeakerReviewAudioNotice::Action::download:
        m_service->downloadReviewAudio(m_slug);
        break;
    case SpeakerReviewAudioNotice::Action::recheck:
        m_service->refreshReviewAudio(m_slug);
        break;
    }
}

QVariantList SpeakerReviewSheetModel::speakers() const
{
    QVariantList rows;
    if (!m_service) {
        return rows;
    }
    for (const auto& speaker : m_service->phase(m_slug).speakers) {
        const auto typed = m_names.find(speaker.label);
        rows.push_back(QVariantMap {{QStringLiteral("label"), QString::fromStdString(speaker.label)},
                                    {QStringLiteral("name"),
                                     QString::fromStdString(typed == m_names.end() ? speaker.name : typed->second)},
                                    {QStringLiteral("seconds"), speaker.speakingSeconds}});
    }
    return rows;
}

void SpeakerReviewSheetModel::setName(const QString& label, const QString& name)
{
    if (!m_service) {
        return;
    }
    m_names[label.toStdString()] = name.toStdString();
    std::map<std::string, std::string> names;
    for (const auto& speaker : m_service->phase(m_slug).speakers) {
        const auto typed = m_names.find(speaker.label);
        names[speaker.label] = typed == m_names.end() ? speaker.name : typed->second;
    }
    m_service->saveReviewDraft(m_slug, names);
}

void SpeakerReviewSheetModel::confirm()
{
    if (!m_service || m_service->phase(m_slug).kind != Kind::review) {
        return;
    }
    std::map<std::string, std::string> mapping;
    for (const auto& speaker : m_service->phase(m_slug).speakers) {
        const auto typed = m_names.find(speaker.label);
        mapping[speaker.label] = typed == m_names.end() ? speaker.name : typed->second;
    }
    UndoManager* undoManager = m_toasts && m_toasts->undoManager() ? m_toasts->undoManager() : m_undoManager.data();
    m_service->requestSave(m_slug, mapping, m_authorities, undoManager);
}

void SpeakerReviewSheetModel::skip()
{
    close();
}
