#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string_view>

// Tells a login launch from a launch by the user: a login launch stays in the background behind
// its status item; any other shows the main window (or the setup guide) shortly after the event
// loop starts. A second launch's hand-over is the reopen.
class AppLaunchDelegate : public QObject {
    Q_OBJECT
public:
    enum class LaunchKind { userOpen, loginItem, other };

    static constexpr std::chrono::milliseconds showMainDelay {250};

    // `postShowMain` posts the request for the main window; `hasTray` says whether the status item
    // can bring the application back (with none a login launch shows its window after all).
    AppLaunchDelegate(LaunchKind kind, std::function<void()> postShowMain, std::function<bool()> hasTray,
                      QObject* parent = nullptr);

    LaunchKind launchKind() const noexcept { return m_kind; }

    // Runs as the event loop starts.
    void applicationDidFinishLaunching();
    // The user opened the running application again; always answers true.
    bool applicationShouldHandleReopen();

private:
    LaunchKind m_kind;
    std::function<void()> m_postShowMain;
    std::function<bool()> m_hasTray;
};

std::string_view toString(AppLaunchDelegate::LaunchKind kind) noexcept;
