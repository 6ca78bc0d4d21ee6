#pragma once

#include "Settings/Store/SettingsDestination.h"
#include "Support/Platform/NotificationBus.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class AppSettings;

// Carries one pending request to show a setting from whoever asks to the Settings window.
// One per process, owned by the application state; main thread only.
class SettingsNavigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY pendingChanged)
    Q_PROPERTY(QString shownTab READ shownTab NOTIFY shownTabChanged)
public:
    // Each open() yields a request unequal to every earlier one, even for the same place.
    struct Request {
        SettingsDestination destination;
        std::int64_t generation = 0;
        friend bool operator==(const Request&, const Request&) = default;
    };

    explicit SettingsNavigator(AppSettings& settings, std::function<void()> focus = {}, QObject* parent = nullptr);

    const std::optional<Request>& pending() const noexcept { return m_pending; }
    bool hasPending() const noexcept { return m_pending.has_value(); }
    std::int64_t generation() const noexcept { return m_generation; }

    // Brings the Settings window forward; installed once by the application root.
    void setFocus(std::function<void()> focus);
    void focus() const;

    // Stores the tab as the one to show, replaces any pending request and brings the window forward.
    void open(const SettingsDestination& destination);
    // The pending request when it is for this tab (the anchor plays no part); else none.
    std::optional<Request> consume(SettingsTab tab);
    Q_INVOKABLE QString consumeAnchor(const QString& tab);
    // The tab the window shows: the stored one, or "general" when it names no tab the window
    // lists (Ask has no tab of its own there).
    QString shownTab() const;

    // For code that holds no navigator: posts "showSettings" with the destination's raw values.
    static void requestOpen(NotificationBus& bus, const std::optional<SettingsDestination>& destination);
    static NotificationUserInfo userInfo(const std::optional<SettingsDestination>& destination);
    // The destination a "showSettings" post names, if any.
    static std::optional<SettingsDestination> destination(const NotificationUserInfo& userInfo);

Q_SIGNALS:
    void pendingChanged();
    void focusChanged();
    void generationChanged();
    void shownTabChanged();

private:
    void setPending(std::optional<Request> request);

    AppSettings& m_settings;
    std::function<void()> m_focus;
    std::optional<Request> m_pending;
    std::int64_t m_generation = 0;
};
