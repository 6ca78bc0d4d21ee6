#include "AppComposition.h"

#include "AppState.h"

namespace AppComposition {

std::unique_ptr<AppState> makeAppState(const AppPaths& paths)
{
    return std::make_unique<AppState>(paths);
}

}  // namespace AppComposition
