#include "Meetings/UI/TranscriptEditActions.h"

#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Support/UndoManager.h"
#include "UI/ToastCenter.h"

TranscriptEditActions::TranscriptEditActions(QPointer<MeetingTranscriptService> service, std::string slug,
                                             QPointer<ToastCenter> toasts, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_slug(std::move(slug)), m_toasts(std::move(toasts))
{
}

namespace {
const QString unavailable = QStringLiteral("This meeting is no longer available.");
}

QCoro::Task<std::optional<QString>> TranscriptEditActions::renameSpeaker(std::string from, std::string to,
                                                                         QPointer<UndoManager> undoManager)
{
    QPointer<TranscriptEditActions> self(this);
    if (!m_service) {
        co_return unavailable;
    }
    auto renaming = m_service->renameSpeaker(m_slug, from, std::move(to), undoManager);
    const auto renamed = co_await renaming;
    if (!renamed) {
        co_return renamed.error().errorDescription();
    }
    if (self && self->m_toasts) {
        self->m_toasts->show(Toast::undo(QString::fromStdString(from) + QStringLiteral(" renamed to ")
                                             + QString::fromStdString(*renamed),
                                         undoManager, QStringLiteral("Rename Speaker")));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> TranscriptEditActions::correct(TranscriptTurnTextSelection selection,
                                                                   TranscriptCorrectionCommand command,
                                                                   QPointer<UndoManager> undoManager)
{
    QPointer<TranscriptEditActions> self(this);
    if (!m_service) {
        co_return unavailable;
    }
    MeetingTranscriptCorrectionRequest request {m_slug,
                                                selection.turnIndex,
                                                selection.text,
                                                {selection.utf16Begin, selection.utf16End},
                                                command.correctedText,
                                                command.rememberForFuture,
                                                command.correctsAllMatches};
    auto applying = m_service->apply(std::move(request), undoManager);
    const auto applied = co_await applying;
    if (!applied) {
        co_return applied.error().errorDescription();
    }
    const auto& remembered = applied->rememberedTerminology;
    if (self && self->m_toasts && remembered && remembered->changedDictionary()) {
        self->m_toasts->show(Toast::undo(QStringLiteral("\u201C") + QString::fromStdString(remembered->canonicalText)
                                             + QStringLiteral("\u201D added to the Dictionary"),
                                         undoManager, QStringLiteral("Correct Transcript")));
    }
    co_return std::nullopt;
}
