#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The six tips, in the order the policy walks them.
enum class HomeTipID { speakers, dictionary, search, recordApp, ignoreApp, workspaces };
inline constexpr std::array<HomeTipID, 6> allHomeTipIDs = {HomeTipID::speakers,  HomeTipID::dictionary,
                                                           HomeTipID::search,    HomeTipID::recordApp,
                                                           HomeTipID::ignoreApp, HomeTipID::workspaces};
// The persisted name: the case name.
std::string_view rawValue(HomeTipID id) noexcept;
std::optional<HomeTipID> homeTipID(std::string_view rawValue) noexcept;

enum class HomeTipAction { openPeople, openDictionary, openSearch, recordApp };
std::string_view toString(HomeTipAction action) noexcept;

struct HomeTip {
    struct Action {
        std::string title;
        HomeTipAction kind = HomeTipAction::openPeople;
        friend bool operator==(const Action&, const Action&) = default;
    };
    HomeTipID id = HomeTipID::speakers;
    std::string title;
    std::string body;
    std::optional<Action> action;
    friend bool operator==(const HomeTip&, const HomeTip&) = default;
};

namespace HomeTipCatalog {
HomeTip tip(HomeTipID id);
}

// Picks the one tip Home shows: the first in catalogue order that is not skipped and whose
// condition holds.
struct HomeTipPolicy {
    struct Signals {
        bool tipsEnabled = true;
        int meetingCount = 0;
        int namedSpeakerCount = 0;
        int terminologyCount = 0;
        int ignoredAppCount = 0;
        bool usedSearchPalette = false;
        bool usedManualRecording = false;
        bool speakerRecognitionEnabled = false;
        int workspaceCount = 0;
        bool usedWorkspaceMenu = false;
        std::set<std::string> skipped;
        friend bool operator==(const Signals&, const Signals&) = default;
    };
    static std::optional<HomeTip> tip(const Signals& signals);
};
