#pragma once

#include "Meetings/Detail/TranscriptEditingRules.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

class MeetingTranscriptService;
class ToastCenter;
class UndoManager;

// The meeting's side of a rename or a correction from the transcript: the transcript service
// stores it, the window's toast centre tells of it. A failure comes back as its sentence.
class TranscriptEditActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
public:
    TranscriptEditActions(QPointer<MeetingTranscriptService> service, std::string slug, QPointer<ToastCenter> toasts,
                          QObject* parent = nullptr);

    const std::string& slug() const noexcept { return m_slug; }

    // Success: "<old> renamed to <stored name>" with Undo while "Rename Speaker" is on top.
    QCoro::Task<std::optional<QString>> renameSpeaker(std::string from, std::string to,
                                                      QPointer<UndoManager> undoManager);
    // Success: the Dictionary toast when the Dictionary changed.
    QCoro::Task<std::optional<QString>> correct(TranscriptTurnTextSelection selection,
                                                TranscriptCorrectionCommand command, QPointer<UndoManager> undoManager);

private:
    QPointer<MeetingTranscriptService> m_service;
    std::string m_slug;
    QPointer<ToastCenter> m_toasts;
};
