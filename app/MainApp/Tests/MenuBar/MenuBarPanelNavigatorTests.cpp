#include "MenuBar/MenuBarPanelNavigator.h"

#include <gtest/gtest.h>

namespace {

using Step = MenuBarPanelGateStep;
using Page = MenuBarPanelPage;

struct Panel {
    std::vector<std::string> log;
    bool ignoreSucceeds = true;
    MenuBarPanelNavigator nav {callbacks()};

    MenuBarPanelNavigator::Callbacks callbacks()
    {
        MenuBarPanelNavigator::Callbacks c;
        c.toggleCallDetection = [this](bool on) { log.push_back(on ? "toggle(on)" : "toggle(off)"); };
        c.grantGate = [this](Step s) { log.push_back("grant(" + std::string(toString(s)) + ")"); };
        c.stopRecording = [this] { log.push_back("stopRecording"); };
        c.stopAndIgnore = [this](const std::string& app) { log.push_back("stopAndIgnore(" + app + ")"); return ignoreSucceeds; };
        c.openTallyhollow = [this] { log.push_back("open"); };
        c.search = [this] { log.push_back("search"); };
        c.quit = [this] { log.push_back("quit"); };
        c.update = [this] { log.push_back("update"); };
        c.manualRecording = [this](const ManualRecordingRequest& r) { log.push_back("manual(" + r.appName + ")"); };
        c.statusAction = [this](const MenuBarPanelAction&) { log.push_back("statusAction"); };
        c.resetPicker = [this] { log.push_back("resetPicker"); };
        c.dismiss = [this] { log.push_back("close"); };
        return c;
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(MenuBarPanelNavigator, CallDetectionSwitch)
{
    Panel p;
    p.nav.toggleCallDetection(false);
    EXPECT_EQ(p.take(), (Log {"toggle(off)"}));  // stays open
    p.nav.toggleCallDetection(true);
    EXPECT_EQ(p.take(), (Log {"toggle(on)", "close"}));

    p.nav.setGateSteps(Step::responsibility, std::nullopt);
    p.nav.toggleCallDetection(true);
    EXPECT_EQ(p.take(), Log {});  // nothing starts behind a gate
    EXPECT_EQ(p.nav.page(), Page::gate(Step::responsibility, MenuBarPanelGateAction::callDetection()));
    p.nav.confirmGate();
    EXPECT_EQ(p.take(), (Log {"grant(responsibility)", "toggle(on)", "close"}));
}

TEST(MenuBarPanelNavigator, GateMovesToTheStepStillRequired)
{
    Panel p;
    p.nav.setGateSteps(Step::responsibility, std::nullopt);
    p.nav.toggleCallDetection(true);
    p.nav.setGateSteps(Step::callDetection, std::nullopt);  // the application now asks for the other one
    p.nav.confirmGate();
    EXPECT_EQ(p.take(), (Log {"grant(responsibility)"}));
    EXPECT_EQ(p.nav.page(), Page::gate(Step::callDetection, MenuBarPanelGateAction::callDetection()));
    p.nav.returnToControl();
    EXPECT_EQ(p.take(), (Log {"resetPicker"}));
    EXPECT_EQ(p.nav.page(), Page::control());
}

TEST(MenuBarPanelNavigator, ManualStartThroughThePicker)
{
    Panel p;
    const ManualRecordingRequest chat {.pid = 42, .appName = "Chat", .title = "Sync", .workspaceID = "personal"};
    p.nav.recordApp();
    EXPECT_EQ(p.take(), (Log {"resetPicker"}));
    EXPECT_EQ(p.nav.page(), Page::appPicker());
    p.nav.startManualRecording(chat);
    EXPECT_EQ(p.take(), (Log {"manual(Chat)", "close"}));

    p.nav.setGateSteps(std::nullopt, Step::responsibility);
    p.nav.startManualRecording(chat);
    EXPECT_EQ(p.nav.page(), Page::gate(Step::responsibility, MenuBarPanelGateAction::manual(chat)));
    p.nav.confirmGate();
    EXPECT_EQ(p.take(), (Log {"grant(responsibility)", "manual(Chat)", "close"}));

    auto other = chat;
    other.titleIsUserChosen = true;
    EXPECT_NE(MenuBarPanelGateAction::manual(chat), MenuBarPanelGateAction::manual(other));
}

TEST(MenuBarPanelNavigator, WhatClosesThePanel)
{
    using C = MenuBarPanelNavigator::Command;
    Panel p;
    p.nav.run(C::quit);
    EXPECT_EQ(p.take(), (Log {"quit"}));
    p.nav.switchWorkspace(WorkspaceID {"client"});
    p.nav.retargetRecording(WorkspaceID {"client"});
    EXPECT_EQ(p.take(), Log {});
    for (const C command : {C::stopRecording, C::openTallyhollow, C::search, C::update}) {
        p.nav.run(command);
        EXPECT_EQ(p.take().back(), "close");
    }
    p.nav.statusAction(MenuBarPanelAction::restartApp());
    EXPECT_EQ(p.take(), (Log {"statusAction", "close"}));
}

TEST(MenuBarPanelNavigator, StopAndIgnoreRemembersTheAppUntilARecordingOrClose)
{
    Panel p;
    p.nav.snapshotChanged(std::string("Chat"), true);
    p.nav.stopAndIgnore("Chat");
    EXPECT_EQ(p.nav.page(), Page::stopAndIgnore("Chat"));
    p.nav.confirmStopAndIgnore();
    EXPECT_EQ(p.take(), (Log {"stopAndIgnore(Chat)"}));
    EXPECT_EQ(p.nav.page(), Page::control());
    EXPECT_EQ(p.nav.ignoredAppName(), "Chat");

    p.nav.snapshotChanged(std::nullopt, false);
    EXPECT_EQ(p.nav.ignoredAppName(), "Chat");  // the recording ending keeps it
    p.nav.snapshotChanged(std::nullopt, true);
    EXPECT_EQ(p.nav.ignoredAppName(), std::nullopt);  // a new recording clears it

    p.ignoreSucceeds = false;
    p.nav.stopAndIgnore("Chat");
    p.nav.confirmStopAndIgnore();
    EXPECT_EQ(p.nav.ignoredAppName(), std::nullopt);
    EXPECT_EQ(p.nav.page(), Page::control());
}

TEST(MenuBarPanelNavigator, StopAndIgnorePageFollowsTheRunningCall)
{
    Panel p;
    p.nav.snapshotChanged(std::string("Chat"), true);
    p.nav.stopAndIgnore("Chat");
    p.nav.snapshotChanged(std::string("Chat"), true);
    EXPECT_EQ(p.nav.page(), Page::stopAndIgnore("Chat"));
    p.nav.snapshotChanged(std::string("Meet"), true);
    EXPECT_EQ(p.nav.page(), Page::control());
    p.nav.stopAndIgnore("Meet");
    p.nav.snapshotChanged(std::nullopt, false);
    EXPECT_EQ(p.nav.page(), Page::control());
    EXPECT_EQ(p.take(), Log {});  // the picker is not touched
}

TEST(MenuBarPanelNavigator, DisappearingResetsEverything)
{
    Panel p;
    p.nav.snapshotChanged(std::string("Chat"), true);
    p.nav.stopAndIgnore("Chat");
    p.nav.confirmStopAndIgnore();
    p.nav.recordApp();
    p.take();
    p.nav.panelDisappeared();
    EXPECT_EQ(p.nav.page(), Page::control());
    EXPECT_EQ(p.nav.ignoredAppName(), std::nullopt);
    EXPECT_EQ(p.take(), (Log {"resetPicker"}));
}

}  // namespace
