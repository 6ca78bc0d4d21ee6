#pragma once

#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <string>

class MeetingTranscriptService;
class ToastCenter;
class UndoManager;

// Correct and Correct All of the find bar: the find model decides, the owner's store writes.
namespace MeetingFindCorrection {

// Stores one correction; true when it was saved.
using Store = std::function<QCoro::Task<bool>(FindCorrectionDraft)>;

// Stores the current place's correction, or every place's. Nothing happens without a draft or
// without a store. The model must outlive the call.
QCoro::Task<void> correct(MeetingDocumentFindModel& model, bool all, Store store);

// The meeting's store: the draft as a correction request through the transcript service. With
// `toasts`, a refusal shows its reason, and a correction that changed the Dictionary says so with
// an Undo.
Store serviceStore(QPointer<MeetingTranscriptService> service, std::string slug, QPointer<UndoManager> undoManager,
                   QPointer<ToastCenter> toasts = nullptr);

}  // namespace MeetingFindCorrection
