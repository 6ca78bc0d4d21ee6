#pragma once

#include <QString>

// The application's own notification names, posted on the NotificationBus. The raw name
// of each equals its constant's name.
namespace AppNotificationName {

inline const QString autoWatchStart = QStringLiteral("autoWatchStart");
inline const QString showSpeakerNaming = QStringLiteral("showSpeakerNaming");
inline const QString showMain = QStringLiteral("showMain");
inline const QString showSettings = QStringLiteral("showSettings");
inline const QString showPermissionSettings = QStringLiteral("showPermissionSettings");
inline const QString showRecordApp = QStringLiteral("showRecordApp");
inline const QString showRecordingGate = QStringLiteral("showRecordingGate");
inline const QString showMeetingDetail = QStringLiteral("showMeetingDetail");
inline const QString showMeetingInMain = QStringLiteral("showMeetingInMain");
inline const QString showAddMeetingInMain = QStringLiteral("showAddMeetingInMain");
inline const QString showDictionaryTermInMain = QStringLiteral("showDictionaryTermInMain");
inline const QString showErrorInMain = QStringLiteral("showErrorInMain");
inline const QString meetingsDidChange = QStringLiteral("meetingsDidChange");
inline const QString meetingStagesDidChange = QStringLiteral("meetingStagesDidChange");
inline const QString downloadModelAndRetryProtocol = QStringLiteral("downloadModelAndRetryProtocol");
inline const QString continueMeetingProcessing = QStringLiteral("continueMeetingProcessing");
inline const QString activeWorkspaceDidChange = QStringLiteral("activeWorkspaceDidChange");
inline const QString focusSceneOpen = QStringLiteral("focusSceneOpen");
inline const QString focusMeetingOpen = QStringLiteral("focusMeetingOpen");
inline const QString meetingTranscriptDidChange = QStringLiteral("meetingTranscriptDidChange");

}  // namespace AppNotificationName

// User-info keys; every value is text.
namespace AppNotificationKey {

inline const QString sceneID = QStringLiteral("sceneID");
inline const QString meetingSlug = QStringLiteral("meetingSlug");
inline const QString jobID = QStringLiteral("jobID");
inline const QString settingsTab = QStringLiteral("settingsTab");
inline const QString settingsAnchor = QStringLiteral("settingsAnchor");
inline const QString terminologyEntryID = QStringLiteral("terminologyEntryID");
inline const QString searchQuery = QStringLiteral("searchQuery");
// "user" on a showSpeakerNaming that answers the user (a notification's "Review Speakers").
inline const QString origin = QStringLiteral("origin");

}  // namespace AppNotificationKey
