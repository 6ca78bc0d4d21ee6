#include "Meetings/UI/MeetingFindCorrection.h"

#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "UI/ToastCenter.h"

namespace MeetingFindCorrection {

QCoro::Task<void> correct(MeetingDocumentFindModel& model, bool all, Store store)
{
    if (!store) {
        co_return;
    }
    auto draft = model.beginCorrection(all);
    if (!draft) {
        co_return;
    }
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited call twice.
    auto storing = store(std::move(*draft));
    const bool stored = co_await storing;
    model.finishCorrection(stored);
}

Store serviceStore(QPointer<MeetingTranscriptService> service, std::string slug, QPointer<UndoManager> undoManager,
                   QPointer<ToastCenter> toasts)
{
    return [service, slug = std::move(slug), undoManager, toasts](FindCorrectionDraft draft) -> QCoro::Task<bool> {
        if (!service) {
            co_return false;
        }
        MeetingTranscriptCorrectionRequest request {slug,
                                                    draft.turnIndex,
                                                    std::move(draft.sourceText),
                                                    draft.sourceUTF16Range,
                                                    std::move(draft.correctedText),
                                                    draft.rememberForFuture,
                                                    draft.correctsAllMatches};
        auto applying = service->apply(std::move(request), undoManager);
        const auto outcome = co_await applying;
        if (toasts) {
            if (!outcome) {
                const QString reason = outcome.error().errorDescription();
                toasts->show(reason.isEmpty() ? QStringLiteral("Couldn't save the correction. Try again.") : reason);
            } else if (const auto& remembered = outcome->rememberedTerminology; remembered && remembered->changedDictionary()) {
                toasts->show(Toast::undo(QStringLiteral("\u201C") + QString::fromStdString(remembered->canonicalText)
                                             + QStringLiteral("\u201D added to the Dictionary"),
                                         undoManager, QStringLiteral("Correct Transcript")));
            }
        }
        co_return outcome.has_value();
    };
}

}  // namespace MeetingFindCorrection
