// The window-focus coordinator, its registry and the dock-icon state over real offscreen windows.
#include "Support/Platform/AppWindowFocus.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class RecordingOpener : public SystemSettingsOpening {
public:
    void openSettingsURL(const QUrl& url) override { opened.push_back(url); }
    std::vector<QUrl> opened;
};

// The coordinator with its time-outs held until the test fires them, and every call recorded.
class WindowFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppWindowFocusCoordinator::Actions actions;
        actions.openScene = [this](const QString& id) { openedScenes.push_back(id); };
        actions.openMeeting = [this](const QString& slug) { openedMeetings.push_back(slug); };
        actions.onErrorTarget = [this](QUuid job) { errorTargets.push_back(job); };
        actions.applyActivationPolicy = [this](DockActivationPolicy policy) { policies.push_back(policy); };
        actions.scheduleAfterDelay = [this](double seconds, std::function<void()> action) {
            delays.push_back(seconds);
            timeouts.push_back(std::move(action));
        };
        actions.present = [this](QWindow* window) { presented.push_back(window); };
        actions.onOutcome = [this](AppWindowFocusOutcome outcome) { outcomes.push_back(outcome); };
        coordinator = std::make_unique<AppWindowFocusCoordinator>(registry, opener, std::move(actions));
    }

    // Windows go first: closing them still reaches the recorders below.
    void TearDown() override { windows.clear(); }

    QWindow* makeWindow()
    {
        windows.push_back(std::make_unique<QWindow>());
        windows.back()->resize(200, 120);
        windows.back()->show();
        return windows.back().get();
    }

    void fireTimeout(std::size_t index) { timeouts.at(index)(); }

    static AppWindowFocusPolicy kind(AppWindowFocusPolicy::Kind k) { return AppWindowFocusPolicy::of(k); }

    AppWindowRegistry registry;
    RecordingOpener opener;
    std::unique_ptr<AppWindowFocusCoordinator> coordinator;
    std::vector<std::unique_ptr<QWindow>> windows;
    std::vector<QString> openedScenes;
    std::vector<QString> openedMeetings;
    std::vector<QUuid> errorTargets;
    std::vector<DockActivationPolicy> policies;
    std::vector<double> delays;
    std::vector<std::function<void()>> timeouts;
    std::vector<QWindow*> presented;
    std::vector<AppWindowFocusOutcome> outcomes;
    const AppWindowFocusOrigin user = AppWindowFocusOrigin::user;
};

using Outcome = AppWindowFocusOutcome;
using Kind = AppWindowFocusPolicy::Kind;

TEST_F(WindowFocus, EveryPolicyNamesItsWindow)
{
    const struct {
        AppWindowFocusPolicy policy;
        std::optional<AppWindowKey> key;
    } cases[] = {
        {AppWindowFocusPolicy::meetingWindow("standup"), AppWindowKey::meeting("standup")},
        {AppWindowFocusPolicy::errorOf(QUuid::createUuid()), AppWindowKey::scene("main")},
        {AppWindowFocusPolicy::systemSettingsURL("x-apple.systempreferences:x"), std::nullopt},
        {kind(Kind::main), AppWindowKey::scene("main")},
        {kind(Kind::settings), AppWindowKey::scene("settings")},
        {kind(Kind::recordApp), AppWindowKey::scene("record-app")},
        {kind(Kind::shortcuts), AppWindowKey::scene("shortcuts")},
        {kind(Kind::setup), AppWindowKey::scene("setup")},
        {kind(Kind::thirdPartyLicenses), AppWindowKey::scene("third-party-licenses")},
        {kind(Kind::naming), AppWindowKey::scene("speaker-naming")},
        {kind(Kind::gate), AppWindowKey::scene("recording-gate")},
        {kind(Kind::manageWorkspaces), AppWindowKey::scene("workspaces")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.policy.kind));
        EXPECT_EQ(c.policy.windowKey(), c.key);
    }
}

TEST_F(WindowFocus, AWindowThatAppearsIsPresentedAndTheDockIconFollowsItsLife)
{
    coordinator->focus(kind(Kind::settings), user);
    EXPECT_EQ(openedScenes, std::vector<QString> {"settings"});
    EXPECT_EQ(delays, std::vector<double> {3.0});
    EXPECT_EQ(policies, std::vector {DockActivationPolicy::regular}) << "the icon shows while the window is on its way";
    EXPECT_TRUE(outcomes.empty());

    QWindow* window = makeWindow();
    coordinator->windowDidAppear(window, AppWindowKey::scene("settings"));
    EXPECT_EQ(presented, std::vector<QWindow*> {window});
    EXPECT_EQ(outcomes, std::vector {Outcome::presented});
    EXPECT_FALSE(coordinator->awaiting());
    EXPECT_FALSE(coordinator->isOpening(AppWindowKey::scene("settings")));
    fireTimeout(0);
    EXPECT_EQ(outcomes.size(), 1U) << "the time-out of a window that came does nothing";

    // Open already: raised at once, nothing asked of the interface.
    coordinator->focus(kind(Kind::settings), user);
    EXPECT_EQ(openedScenes.size(), 1U);
    EXPECT_EQ(presented.size(), 2U);
    EXPECT_EQ(outcomes.back(), Outcome::presented);

    window->close();
    EXPECT_EQ(registry.window(AppWindowKey::scene("settings")), nullptr) << "closing removes the entry at once";
    EXPECT_EQ(policies.back(), DockActivationPolicy::accessory);
    coordinator->focus(kind(Kind::settings), user);
    EXPECT_EQ(openedScenes.size(), 2U) << "a closed window is opened again";
}

TEST_F(WindowFocus, AskingTwiceBeforeTheWindowComesCancelsTheFirstAndOpensOnce)
{
    coordinator->focus(kind(Kind::main), user);
    coordinator->focus(kind(Kind::main), user);
    EXPECT_EQ(openedScenes, std::vector<QString> {"main"}) << "the interface is asked once";
    EXPECT_EQ(outcomes, std::vector {Outcome::cancelled});
    EXPECT_EQ(coordinator->generation(), 2U);
    ASSERT_EQ(timeouts.size(), 1U) << "the first request's time-out keeps running";

    // It never comes: the second request ends when the first one's time-out fires.
    fireTimeout(0);
    EXPECT_EQ(outcomes, (std::vector {Outcome::cancelled, Outcome::cancelled}));
    EXPECT_FALSE(coordinator->awaiting());
    EXPECT_EQ(policies.back(), DockActivationPolicy::accessory);

    // A late window is registered but not brought forward.
    QWindow* late = makeWindow();
    coordinator->windowDidAppear(late, AppWindowKey::scene("main"));
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(registry.window(AppWindowKey::scene("main")), late);
}

TEST_F(WindowFocus, AStaleTimeOutLeavesALaterOpeningAlone)
{
    coordinator->focus(kind(Kind::setup), user);
    coordinator->windowDidAppear(makeWindow(), AppWindowKey::scene("setup"));
    windows.back()->close();
    coordinator->focus(kind(Kind::setup), user);  // opened anew, with its own time-out
    fireTimeout(0);
    EXPECT_TRUE(coordinator->isOpening(AppWindowKey::scene("setup")));
    EXPECT_EQ(coordinator->awaiting(), AppWindowKey::scene("setup"));
    fireTimeout(1);
    EXPECT_FALSE(coordinator->awaiting());
    EXPECT_EQ(outcomes.back(), Outcome::cancelled);
}

TEST_F(WindowFocus, AutomaticRequestsChangeNothing)
{
    coordinator->focus(kind(Kind::main), user);
    const auto generation = coordinator->generation();
    coordinator->focus(kind(Kind::naming), AppWindowFocusOrigin::automatic);
    EXPECT_EQ(coordinator->generation(), generation);
    EXPECT_EQ(coordinator->awaiting(), AppWindowKey::scene("main"));
    EXPECT_EQ(openedScenes, std::vector<QString> {"main"});
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(WindowFocus, AnErrorRequestHandsTheJobOnThenPresentsTheMainWindow)
{
    QWindow* main = makeWindow();
    coordinator->windowDidAppear(main, AppWindowKey::scene("main"));
    const QUuid job = QUuid::createUuid();
    coordinator->focus(AppWindowFocusPolicy::errorOf(job), user);
    EXPECT_EQ(errorTargets, std::vector {job});
    EXPECT_EQ(presented, std::vector<QWindow*> {main});
    EXPECT_EQ(outcomes, std::vector {Outcome::presented});
}

TEST_F(WindowFocus, SettingsLinksOpenOutsideAndCancelAnAwaitedWindow)
{
    coordinator->focus(kind(Kind::gate), user);
    coordinator->focus(AppWindowFocusPolicy::systemSettingsURL("x-apple.systempreferences:com.apple.preference.security"), user);
    EXPECT_EQ(outcomes, (std::vector {Outcome::cancelled, Outcome::openedExternally}));
    ASSERT_EQ(opener.opened.size(), 1U);
    EXPECT_EQ(opener.opened.front().scheme(), "x-apple.systempreferences");
    EXPECT_FALSE(coordinator->awaiting());

    coordinator->focus(AppWindowFocusPolicy::systemSettingsURL("not a url at all"), user);
    coordinator->focus(AppWindowFocusPolicy::systemSettingsURL(""), user);
    EXPECT_EQ(outcomes.size(), 2U) << "text that is no URL ends with no outcome";
    EXPECT_EQ(opener.opened.size(), 1U);
}

TEST_F(WindowFocus, MeetingWindowsAreKeptApartBySlug)
{
    coordinator->focus(AppWindowFocusPolicy::meetingWindow("standup"), user);
    QWindow* standup = makeWindow();
    coordinator->windowDidAppear(standup, AppWindowKey::meeting("standup"));
    coordinator->focus(AppWindowFocusPolicy::meetingWindow("retro"), user);
    EXPECT_EQ(openedMeetings, (std::vector<QString> {"standup", "retro"}));
    EXPECT_EQ(registry.window(AppWindowKey::meeting("retro")), nullptr);
    EXPECT_EQ(registry.window(AppWindowKey::scene("standup")), nullptr) << "a scene key never finds a meeting window";
    EXPECT_EQ(registry.window(AppWindowKey::meeting("standup")), standup);
}

TEST_F(WindowFocus, ARegistrationReplacesTheEarlierWindowAndItsCloseNoLongerCounts)
{
    QWindow* first = makeWindow();
    QWindow* second = makeWindow();
    registry.registerWindow(first, AppWindowKey::scene("shortcuts"));
    registry.registerWindow(second, AppWindowKey::scene("shortcuts"));
    EXPECT_EQ(registry.window(AppWindowKey::scene("shortcuts")), second);
    first->close();
    EXPECT_EQ(registry.window(AppWindowKey::scene("shortcuts")), second);
    windows.erase(windows.begin() + 1);  // destroying the window drops its entry
    EXPECT_EQ(registry.window(AppWindowKey::scene("shortcuts")), nullptr);
}

TEST_F(WindowFocus, TheDockIconStaysWhileAnyWindowIsOpenOrComing)
{
    DockIconController dock([this](DockActivationPolicy policy) { policies.push_back(policy); });
    QWindow* one = makeWindow();
    QWindow* two = makeWindow();
    dock.registerWindow(one);
    dock.registerWindow(one);
    EXPECT_EQ(dock.registeredCount(), 1U) << "registered once";
    dock.registerWindow(two);
    EXPECT_EQ(policies, std::vector {DockActivationPolicy::regular}) << "applied only when it changes";
    one->close();
    EXPECT_EQ(dock.appliedPolicy(), DockActivationPolicy::regular);
    dock.opening().insert(AppWindowKey::scene("main"));
    two->close();
    EXPECT_EQ(dock.appliedPolicy(), DockActivationPolicy::regular) << "a window on its way keeps it";
    dock.opening().clear();
    dock.apply();
    EXPECT_EQ(policies, (std::vector {DockActivationPolicy::regular, DockActivationPolicy::accessory}));
}

TEST(WindowPresentation, UnminimisesAndActivatesTheInnermostTransientWindow)
{
    QWindow main;
    main.resize(300, 200);
    main.show();
    QWindow sheet;
    sheet.setTransientParent(&main);
    sheet.resize(100, 80);
    sheet.show();
    QWindow innerSheet;
    innerSheet.setTransientParent(&sheet);
    innerSheet.show();
    QWindow other;
    other.show();
    EXPECT_EQ(AppWindowPresentation::innermostTransient(&main), &innerSheet);
    innerSheet.hide();
    EXPECT_EQ(AppWindowPresentation::innermostTransient(&main), &sheet) << "a hidden sheet is not followed";

    main.setWindowStates(Qt::WindowMinimized);
    other.requestActivate();
    AppWindowPresentation::present(&main);
    EXPECT_FALSE(main.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &sheet; }, 30'000));
}

}  // namespace
