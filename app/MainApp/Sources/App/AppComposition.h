#pragma once

#include "Support/AppPaths.h"

#include <memory>

class AppNotifying;
class AppState;

// The only place that builds AppState; called once by the entry point.
namespace AppComposition {

// `environment` locates the settings file (XDG_CONFIG_HOME, HOME).
// `notifier` is the application's notification layer, owned by the root application.
std::unique_ptr<AppState> makeAppState(const AppPaths& paths, const Environment& environment, AppNotifying& notifier);

}  // namespace AppComposition
