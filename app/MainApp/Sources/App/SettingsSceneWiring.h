#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AppState;

// What one Settings window shows, over the application's services: the scene's every input,
// read from the state when the window opens. `relaunch` ends this process after putting
// set-aside meetings back.
std::unique_ptr<QObject> makeSettingsSceneFor(AppState& appState, std::function<bool()> relaunch);
