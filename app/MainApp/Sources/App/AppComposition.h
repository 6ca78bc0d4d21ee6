#pragma once

#include <memory>

class AppPaths;
class AppState;

// The only place that builds AppState; called once by the entry point.
namespace AppComposition {

std::unique_ptr<AppState> makeAppState(const AppPaths& paths);

}  // namespace AppComposition
