#include "Support/AppVersion.h"

namespace AppVersion {

std::string version()
{
    const std::string value = TALLYHOLLOW_APP_VERSION;
    return value.empty() ? std::string("?") : value;
}

std::string gitCommitHash()
{
    const std::string value = TALLYHOLLOW_GIT_COMMIT;
    return value.empty() ? std::string("dev") : value;
}

}  // namespace AppVersion
