#pragma once

#include "Updates/UpdateUserDriver.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class UpdateCheckKind { background, userInitiated };
std::string_view toString(UpdateCheckKind kind) noexcept;

// How an update cycle ended when it did not simply find nothing to do.
struct UpdateCycleError {
    static constexpr int noUpdateFound = 1001;
    static constexpr int cancelled = 3072;
    int code = 0;
    std::string description;
    friend bool operator==(const UpdateCycleError&, const UpdateCycleError&) = default;
};

// What the checker asks its host: the host decides which items are acceptable and when a check
// may run.
class UpdaterEngineDelegate {
public:
    virtual ~UpdaterEngineDelegate() = default;
    virtual std::set<std::string> allowedChannels() const = 0;
    // The item to offer of those in the feed, or none.
    virtual std::optional<UpdateFeedItem> bestValidUpdate(const std::vector<UpdateFeedItem>& items) const = 0;
    virtual bool shouldProceed(const UpdateFeedItem& item) const = 0;
    // False refuses the check (as cancelled).
    virtual bool mayCheck(UpdateCheckKind kind) = 0;
    virtual void willInstallOnQuit(const UpdateFeedItem& item, std::function<void()> installNow) = 0;
    virtual void cycleFinished(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error) = 0;
};

// The update checker behind the host: the appcast reader here, a fake in tests.
class UpdaterEngine {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~UpdaterEngine() = default;

    virtual std::expected<void, std::string> start(UpdateUserDriver& driver, UpdaterEngineDelegate& delegate) = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool on) = 0;
    // False where new versions come from the package manager or a build: nothing is downloaded.
    virtual bool canDownload() const = 0;
    virtual std::optional<TimePoint> lastCheck() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkInBackground() = 0;
    virtual void checkForUpdates() = 0;
};
