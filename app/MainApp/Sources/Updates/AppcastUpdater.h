#pragma once

#include "Updates/UpdaterEngine.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BootClockTimer;
class QNetworkAccessManager;

// The feed's pure parts: the RSS items and the detached Ed25519 signature over the feed's bytes.
namespace Appcast {

std::expected<std::vector<UpdateFeedItem>, std::string> parse(const QByteArray& feed);
// `signature`: 64 raw bytes or their base64; `publicKey`: the 32-byte key in base64.
bool verify(const QByteArray& feed, const QByteArray& signature, const std::string& publicKey);
// A feed fetched over HTTPS, or plain HTTP on this machine (a local test server).
bool isAcceptableFeedURL(const QUrl& url);

}  // namespace Appcast

// Checks an appcast for newer versions; never downloads or installs: packages update through
// apt or the user's build, and a process rewriting its own installed files is unsound. "Update
// Now" opens the item's page and offers the item again. Checks at launch and every 6 hours on the
// boot clock. Main thread.
class AppcastUpdater : public QObject, public UpdaterEngine {
    Q_OBJECT
public:
    static constexpr std::chrono::hours checkInterval {6};

    struct Persistence {
        std::function<bool()> automaticChecks;
        std::function<void(bool)> setAutomaticChecks;
        std::function<std::optional<TimePoint>()> lastCheck;
        std::function<void(TimePoint)> setLastCheck;
    };

    AppcastUpdater(QUrl feedURL, std::string publicKey, Persistence persistence, std::function<void(const QUrl&)> openPage,
                   QObject* parent = nullptr);
    ~AppcastUpdater() override;

    std::expected<void, std::string> start(UpdateUserDriver& driver, UpdaterEngineDelegate& delegate) override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool on) override;
    bool automaticallyDownloads() const override { return false; }
    void setAutomaticallyDownloads(bool) override {}
    bool canDownload() const override { return false; }
    std::optional<TimePoint> lastCheck() const override;
    bool canCheckForUpdates() const override { return !m_checking; }
    void checkInBackground() override;
    void checkForUpdates() override;

private:
    QCoro::Task<> check(UpdateCheckKind kind);
    // A plain record, not std::expected: GCC 12 cannot put an expected of a Qt type in a task.
    struct Fetched {
        QByteArray body;
        std::optional<std::string> error;
    };
    QCoro::Task<Fetched> fetch(QUrl url);
    void offer(const UpdateFeedItem& item);
    void scheduleNext();

    QUrl m_feedURL;
    std::string m_publicKey;
    Persistence m_persistence;
    std::function<void(const QUrl&)> m_openPage;
    UpdateUserDriver* m_driver = nullptr;
    UpdaterEngineDelegate* m_delegate = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<BootClockTimer> m_timer;
    bool m_checking = false;
};
