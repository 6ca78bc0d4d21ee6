#include "Support/Platform/NotificationRouter.h"

#include "Support/Platform/DesktopNotifications.h"

#include <QUrl>

namespace {

using Kind = NotificationRoutedAction::Kind;

bool isDefault(const QString& actionID)
{
    return actionID == QLatin1String(DesktopNotifications::defaultActionIdentifier);
}

// A value counts only when it is non-empty text.
std::optional<QString> present(const NotificationInfo& info, const QString& key)
{
    const auto found = info.constFind(key);
    if (found == info.constEnd() || found->isEmpty()) {
        return std::nullopt;
    }
    return *found;
}

NotificationRoutedAction action(Kind kind, QString text = {})
{
    return NotificationRoutedAction {kind, std::move(text), {}, {}};
}

std::optional<NotificationRoutedAction> routeLocalModelUnavailable(const QString& actionID, const NotificationInfo& info)
{
    if (!isDefault(actionID) && actionID != QLatin1String("downloadModelAndRetry")) {
        return std::nullopt;
    }
    if (const auto job = present(info, NotificationRouter::jobIDKey)) {
        return action(Kind::downloadModelAndRetry, *job);
    }
    return std::nullopt;
}

std::optional<NotificationRoutedAction> routeProcessingInterrupted(const QString& actionID, const NotificationInfo& info)
{
    const auto slug = present(info, NotificationRouter::meetingSlugKey);
    if (isDefault(actionID)) {
        return slug ? action(Kind::showMeeting, *slug) : action(Kind::showApp);
    }
    if (actionID == QLatin1String("continueProcessing") && slug) {
        return action(Kind::continueProcessing, *slug);
    }
    return std::nullopt;
}

// Retrying a failed meeting continues it from its failed step, as continuing an interrupted one does.
std::optional<NotificationRoutedAction> routeProcessingFailed(const QString& actionID, const NotificationInfo& info)
{
    const auto slug = present(info, NotificationRouter::meetingSlugKey);
    if (isDefault(actionID)) {
        return slug ? action(Kind::showMeeting, *slug) : action(Kind::showApp);
    }
    if (actionID == QLatin1String("retryProcessing") && slug) {
        return action(Kind::continueProcessing, *slug);
    }
    return std::nullopt;
}

std::optional<NotificationRoutedAction> routeOpenMeeting(const QString& actionID, const NotificationInfo& info)
{
    if (!isDefault(actionID)) {
        return std::nullopt;
    }
    const auto slug = present(info, NotificationRouter::meetingSlugKey);
    return slug ? action(Kind::showMeeting, *slug) : action(Kind::showApp);
}

}  // namespace

std::optional<NotificationRoutedAction> NotificationRouter::route(const QString& categoryID, const QString& actionID,
                                                                  const NotificationInfo& userInfo)
{
    if (categoryID == QLatin1String("permissionProblem")) {
        if (!isDefault(actionID)) {
            return std::nullopt;
        }
        if (const auto text = present(userInfo, settingsURLKey)) {
            const QUrl url(*text, QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty()) {
                return action(Kind::openSystemSettings, *text);
            }
        }
        return action(Kind::openPermissionSettings);
    }
    if (categoryID == QLatin1String("localModelUnavailable")) {
        return routeLocalModelUnavailable(actionID, userInfo);
    }
    if (categoryID == QLatin1String("processingInterrupted")) {
        return routeProcessingInterrupted(actionID, userInfo);
    }
    if (categoryID == QLatin1String("processingFailed")) {
        return routeProcessingFailed(actionID, userInfo);
    }
    if (categoryID == QLatin1String("recordingStarted")) {
        if (isDefault(actionID) || actionID == QLatin1String("changeWorkspace")) {
            return action(Kind::showWorkspaces);
        }
        return std::nullopt;
    }
    if (categoryID == QLatin1String("openApp")) {
        return isDefault(actionID) ? std::optional(action(Kind::showApp)) : std::nullopt;
    }
    if (categoryID == QLatin1String("openMeeting")) {
        return routeOpenMeeting(actionID, userInfo);
    }
    if (categoryID == QLatin1String("openSettings")) {
        if (!isDefault(actionID)) {
            return std::nullopt;
        }
        return NotificationRoutedAction {Kind::showSettings, {}, QStringLiteral("protocolTab"), QStringLiteral("summaryModel")};
    }
    if (categoryID == QLatin1String("nameSpeakers")) {
        if (isDefault(actionID) || actionID == QLatin1String("nameSpeakers")) {
            // The job it names, so its own speakers show; an older notification has none.
            return action(Kind::showSpeakerNaming, present(userInfo, jobIDKey).value_or(QString()));
        }
        return std::nullopt;
    }
    return std::nullopt;
}
