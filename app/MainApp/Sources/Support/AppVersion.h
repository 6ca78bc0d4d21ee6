#pragma once

#include <string>

// The version and build commit that consents, provenance, update checks and the diagnostics
// export carry. Both are fixed when the build is configured.
namespace AppVersion {

// The project's version ("0.1.0"), "?" when the build has none.
std::string version();
// The commit the build was configured at, "dev" outside a git checkout.
std::string gitCommitHash();

}  // namespace AppVersion
