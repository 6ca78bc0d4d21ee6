#pragma once

#include "Support/AppPaths.h"

#include <memory>

class AppState;

// The only place that builds AppState; called once by the entry point.
namespace AppComposition {

// `environment` locates the settings file (XDG_CONFIG_HOME, HOME).
std::unique_ptr<AppState> makeAppState(const AppPaths& paths, const Environment& environment);

}  // namespace AppComposition
