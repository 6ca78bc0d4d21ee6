#include "App/AppLaunchDelegate.h"

#include "Support/Logging.h"

#include <QTimer>

TALLYHOLLOW_LOG(launchDelegateLog, "AppLaunchDelegate")

std::string_view toString(AppLaunchDelegate::LaunchKind kind) noexcept
{
    switch (kind) {
    case AppLaunchDelegate::LaunchKind::userOpen:
        return "userOpen";
    case AppLaunchDelegate::LaunchKind::loginItem:
        return "loginItem";
    case AppLaunchDelegate::LaunchKind::other:
        return "other";
    }
    return "other";
}

AppLaunchDelegate::AppLaunchDelegate(LaunchKind kind, std::function<void()> postShowMain, std::function<bool()> hasTray,
                                     QObject* parent)
    : QObject(parent), m_kind(kind), m_postShowMain(std::move(postShowMain)), m_hasTray(std::move(hasTray))
{
}

void AppLaunchDelegate::applicationDidFinishLaunching()
{
    if (m_kind == LaunchKind::loginItem) {
        qCInfo(launchDelegateLog, "login-item launch — staying in the background");
        if (m_hasTray && m_hasTray()) {
            return;
        }
        // Without a status item nothing could bring the application forward later.
        qCInfo(launchDelegateLog, "no_status_item — showing the main window");
    }
    QTimer::singleShot(showMainDelay, Qt::PreciseTimer, this, [this] { m_postShowMain(); });
}

bool AppLaunchDelegate::applicationShouldHandleReopen()
{
    m_postShowMain();
    return true;
}
