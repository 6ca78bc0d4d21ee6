#pragma once

#include "Updates/UpdateController.h"

#include <QUrl>

class AppSettings;

// The feed and key the build was configured with, and the controller made from them.
namespace UpdateFeedConfig {

std::string feedURL();
std::string publicKey();
// The desktop's browser through xdg-open, for a new version's page.
void openInBrowser(const QUrl& page);

// The application's update controller, or none when the build has no updater (and no developer
// switch names a state). Hidden version, switch and last check live in the settings.
std::unique_ptr<UpdateController> makeUpdateController(const std::map<std::string, std::string>& environment,
                                                       const std::string& appVersion, AppSettings& settings);

}  // namespace UpdateFeedConfig
