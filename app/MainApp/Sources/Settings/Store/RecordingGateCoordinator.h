#pragma once

#include "Settings/Store/RecordingGatePolicy.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppSettings;

// Sits between every "start recording" request and the code that really starts: a request
// that lacks a one-time acknowledgement is parked and the "Before you record" window is asked
// for; confirming there re-checks and carries the parked request out. Main thread.
class RecordingGateCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingAction READ hasPendingAction NOTIFY pendingActionChanged)
public:
    struct Actions {
        std::function<void()> onNeedsGate;          // show the "Before you record" window
        std::function<void()> startCallDetection;   // really start call detection
        std::function<void(const ManualRecordingRequest&)> startManualRecording;
        std::function<bool()> canStartCallDetection;
        std::function<bool()> canStartManualRecording;
    };

    // Without settings nothing is gated. Starts with nothing pending.
    RecordingGateCoordinator(AppSettings* settings, Actions actions, QObject* parent = nullptr);

    const std::optional<PendingRecordingAction>& pendingAction() const noexcept { return m_pending; }
    bool hasPendingAction() const noexcept { return m_pending.has_value(); }
    AppSettings* settings() const noexcept { return m_settings; }

    Q_INVOKABLE void requestCallDetection();
    void requestManualRecording(const ManualRecordingRequest& request);
    // The picker's form of the request.
    Q_INVOKABLE void requestManualRecording(int pid, const QString& appName, const QString& title,
                                            const QString& workspaceID, bool titleIsUserChosen);
    // After an acknowledgement was given in the window.
    Q_INVOKABLE void confirm();
    // The window was cancelled: the parked request is dropped and nothing starts.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void pendingActionChanged();

private:
    RecordingGateFacts facts() const;
    void apply(const RecordingGateStep& step);

    AppSettings* m_settings;
    Actions m_actions;
    std::optional<PendingRecordingAction> m_pending;
};
