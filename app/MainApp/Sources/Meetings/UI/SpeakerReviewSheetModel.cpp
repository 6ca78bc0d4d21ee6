#include "Meetings/UI/SpeakerReviewSheetModel.h"

#include "UI/ToastCenter.h"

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
                                                 QPointer<ToastCenter> toasts, std::function<void()> onClose,
                                                 QObject* parent)
    : QObject(parent)
    , m_slug(std::move(slug))
    , m_service(&service)
    , m_toasts(std::move(toasts))
    , m_onClose(std::move(onClose))
{
    connect(&service, &SpeakerReviewRepairing::changed, this, &SpeakerReviewSheetModel::serviceChanged);
    connect(&m_mounts, &SpeakerReviewMountWatch::mountsChanged, this, &SpeakerReviewSheetModel::volumeMounted);
}

void SpeakerReviewSheetModel::serviceChanged()
{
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
