#include "Settings/Store/SettingsNavigator.h"

#include "Settings/Store/AppSettings.h"
#include "Support/Platform/AppNotificationName.h"

SettingsNavigator::SettingsNavigator(AppSettings& settings, std::function<void()> focus, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_focus(std::move(focus))
{
    connect(&m_settings, &AppSettings::settingsSelectedTabChanged, this, &SettingsNavigator::shownTabChanged);
}

QString SettingsNavigator::shownTab() const
{
    const auto tab = settingsTab(m_settings.settingsSelectedTab().toStdString());
    if (!tab || *tab == SettingsTab::ask) {
        return QStringLiteral("general");
    }
    return m_settings.settingsSelectedTab();
}

void SettingsNavigator::setFocus(std::function<void()> focus)
{
    m_focus = std::move(focus);
    Q_EMIT focusChanged();
}

void SettingsNavigator::focus() const
{
    if (m_focus) {
        m_focus();
    }
}

void SettingsNavigator::open(const SettingsDestination& destination)
{
    // Written every time; the store tells its observers only of a change.
    const std::string_view tab = rawValue(destination.tab);
    (void)m_settings.setSettingsSelectedTab(QString::fromUtf8(tab.data(), qsizetype(tab.size())));
    ++m_generation;
    Q_EMIT generationChanged();
    setPending(Request {destination, m_generation});
    focus();
}

std::optional<SettingsNavigator::Request> SettingsNavigator::consume(SettingsTab tab)
{
    if (!m_pending || m_pending->destination.tab != tab) {
        return std::nullopt;
    }
    auto taken = m_pending;
    setPending(std::nullopt);
    return taken;
}

QString SettingsNavigator::consumeAnchor(const QString& tab)
{
    const auto known = settingsTab(tab.toStdString());
    if (!known) {
        return {};
    }
    const auto taken = consume(*known);
    if (!taken || !taken->destination.anchor) {
        return {};
    }
    const std::string_view anchor = rawValue(*taken->destination.anchor);
    return QString::fromUtf8(anchor.data(), qsizetype(anchor.size()));
}

void SettingsNavigator::setPending(std::optional<Request> request)
{
    if (m_pending == request) {
        return;
    }
    m_pending = std::move(request);
    Q_EMIT pendingChanged();
}

NotificationUserInfo SettingsNavigator::userInfo(const std::optional<SettingsDestination>& destination)
{
    NotificationUserInfo info;
    if (destination) {
        const std::string_view tab = rawValue(destination->tab);
        info.insert(AppNotificationKey::settingsTab, QString::fromUtf8(tab.data(), qsizetype(tab.size())));
        if (destination->anchor) {
            const std::string_view anchor = rawValue(*destination->anchor);
            info.insert(AppNotificationKey::settingsAnchor, QString::fromUtf8(anchor.data(), qsizetype(anchor.size())));
        }
    }
    return info;
}

void SettingsNavigator::requestOpen(NotificationBus& bus, const std::optional<SettingsDestination>& destination)
{
    bus.post(AppNotificationName::showSettings, userInfo(destination));
}

std::optional<SettingsDestination> SettingsNavigator::destination(const NotificationUserInfo& userInfo)
{
    const auto text = [&userInfo](const QString& key) -> std::optional<std::string> {
        const auto found = userInfo.constFind(key);
        if (found == userInfo.constEnd()) {
            return std::nullopt;
        }
        return found->toStdString();
    };
    const auto tab = text(AppNotificationKey::settingsTab);
    const auto anchor = text(AppNotificationKey::settingsAnchor);
    return SettingsDestination::parse(tab ? std::optional<std::string_view>(*tab) : std::nullopt,
                                      anchor ? std::optional<std::string_view>(*anchor) : std::nullopt);
}
