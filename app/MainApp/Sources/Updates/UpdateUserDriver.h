#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class UpdateModel;

// An item of the update feed, as the checker and its host read it.
struct UpdateFeedItem {
    std::string displayVersion;   // shown to the user: "1.10.0", "2.0.0-beta.2"
    std::string orderingVersion;  // compared to choose the newest
    bool hasShortVersionString = true;
    bool isDelta = false;
    bool isInformationOnly = false;
    std::string channel;  // empty: the default channel
    std::string page;     // where the new version is described and downloaded
    friend bool operator==(const UpdateFeedItem&, const UpdateFeedItem&) = default;
};

enum class UpdateChoice { install, dismiss };
using UpdateReply = std::function<void(UpdateChoice)>;

// The checker's prompts and progress, turned into states of the update model. The replies that
// wait for the user are kept until the host acts. Main thread.
class UpdateUserDriver {
public:
    UpdateUserDriver(UpdateModel& model, std::function<bool()> checksAutomatically, std::function<bool()> downloadsAutomatically);

    enum class Stage { notDownloaded, installing };

    bool automaticChecksAnswer() const { return m_checksAutomatically ? m_checksAutomatically() : true; }
    void userInitiatedCheckStarted();
    void updateFound(const UpdateFeedItem& item, Stage stage, UpdateReply reply);
    void noUpdateFound();
    void updaterFailed();
    void downloadStarted();
    void expectedContentLength(std::uint64_t bytes);
    void receivedData(std::uint64_t bytes);
    void extractionStarted();
    void extractionProgress(double fraction);
    void readyToInstall(UpdateReply reply);
    void installedAndRelaunched();
    void installationDismissed();

    // Answers a waiting offer or staged update with install; false when none waits.
    bool installNow();
    // The waiting offer, taken away (the host answers it).
    std::optional<UpdateReply> takeOffer();
    bool hasOffer() const noexcept { return static_cast<bool>(m_offerReply); }

private:
    std::optional<std::string> offered() const;

    UpdateModel& m_model;
    std::function<bool()> m_checksAutomatically;
    std::function<bool()> m_downloadsAutomatically;
    UpdateReply m_offerReply;
    UpdateReply m_installReply;
    std::uint64_t m_expected = 0;
    std::uint64_t m_received = 0;
    std::string m_offeredVersion;
};
