#include "Updates/UpdateFeedConfig.h"

#include "Settings/Store/AppSettings.h"
#include "Updates/AppcastUpdater.h"

#include <QProcess>

namespace UpdateFeedConfig {

std::string feedURL()
{
    return TALLYHOLLOW_UPDATE_FEED_URL;
}

std::string publicKey()
{
    return TALLYHOLLOW_UPDATE_PUBLIC_KEY;
}

void openInBrowser(const QUrl& page)
{
    (void)QProcess::startDetached(QStringLiteral("xdg-open"), {page.toString(QUrl::FullyEncoded)});
}

std::unique_ptr<UpdateController> makeUpdateController(const std::map<std::string, std::string>& environment,
                                                       const std::string& appVersion, AppSettings& settings)
{
    using TimePoint = std::chrono::system_clock::time_point;
    UpdateComposition::Inputs inputs;
    inputs.environment = environment;
    inputs.appVersion = appVersion;
    inputs.feedURL = feedURL();
    inputs.publicKey = publicKey();
    inputs.hiddenVersion.read = [&settings]() -> std::optional<std::string> {
        const auto hidden = settings.hiddenUpdateVersion();
        return hidden ? std::optional(hidden->toStdString()) : std::nullopt;
    };
    inputs.hiddenVersion.write = [&settings](const std::string& version) {
        (void)settings.setHiddenUpdateVersion(QString::fromStdString(version));  // a failed write is announced by the settings
    };
    inputs.makeEngine = [&settings, url = inputs.feedURL, key = inputs.publicKey]() -> std::unique_ptr<UpdaterEngine> {
        AppcastUpdater::Persistence persistence;
        persistence.automaticChecks = [&settings] { return settings.updateAutomaticChecks(); };
        persistence.setAutomaticChecks = [&settings](bool on) { (void)settings.setUpdateAutomaticChecks(on); };
        persistence.lastCheck = [&settings]() -> std::optional<TimePoint> {
            const auto at = settings.updateLastCheckedAt();
            return at ? std::optional<TimePoint>(*at) : std::nullopt;
        };
        persistence.setLastCheck = [&settings](TimePoint at) {
            (void)settings.setUpdateLastCheckedAt(std::chrono::time_point_cast<std::chrono::milliseconds>(at));
        };
        return std::make_unique<AppcastUpdater>(QUrl(QString::fromStdString(url)), key, std::move(persistence),
                                                openInBrowser);
    };
    return UpdateComposition::make(std::move(inputs));
}

}  // namespace UpdateFeedConfig
