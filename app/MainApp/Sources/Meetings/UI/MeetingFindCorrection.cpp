#include "Meetings/UI/MeetingFindCorrection.h"

#include "Meetings/Transcript/MeetingTranscriptService.h"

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

Store serviceStore(QPointer<MeetingTranscriptService> service, std::string slug, QPointer<UndoManager> undoManager)
{
    return [service, slug = std::move(slug), undoManager](FindCorrectionDraft draft) -> QCoro::Task<bool> {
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
        co_return outcome.has_value();
    };
}

}  // namespace MeetingFindCorrection
