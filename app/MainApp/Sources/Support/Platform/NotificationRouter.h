#pragma once

#include "Support/Platform/AppNotifying.h"

#include <QString>

#include <optional>

// What a response to a user notification asks for.
struct NotificationRoutedAction {
    enum class Kind {
        openSystemSettings,
        downloadModelAndRetry,
        continueProcessing,
        showMeeting,
        showSettings,
        openPermissionSettings,
        showWorkspaces,
        showApp,
        showSpeakerNaming,
    };
    Kind kind = Kind::showApp;
    QString text;  // the URL, job id or meeting slug
    // showSettings: the tab and anchor raw values; an empty tab opens Settings where it is.
    QString settingsTab;
    QString settingsAnchor;

    friend bool operator==(const NotificationRoutedAction&, const NotificationRoutedAction&) = default;
};

namespace NotificationRouter {

// The routing keys; only these, and only as text, reach the router.
inline const QString settingsURLKey = QStringLiteral("settingsURL");
inline const QString jobIDKey = QStringLiteral("jobID");
inline const QString meetingSlugKey = QStringLiteral("meetingSlug");

// Pure: from the notification's category identifier, the chosen action (the default action
// identifier for a tap on the notification) and its routing keys.
std::optional<NotificationRoutedAction> route(const QString& categoryID, const QString& actionID,
                                              const NotificationInfo& userInfo);

}  // namespace NotificationRouter
