#pragma once

// The Record App picker's pure rules: the order of the running applications, the filter as the
// user types, and the meeting title.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RunningApp {
    int32_t id = 0;  // its process id, also its identity in lists
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> icon;  // a theme icon name or an image path
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

class RunningAppsProvider {
public:
    virtual ~RunningAppsProvider() = default;
    // Called on the main thread.
    virtual std::vector<RunningApp> runningApps() = 0;
};

namespace AppPickerLogic {

// The typed title without surrounding white space; the app's name when nothing is left.
std::string resolvedTitle(const std::string& typed, const std::string& appName);
// Word-prefix matches first, then substring matches, each in the given order; a blank query
// keeps every app.
std::vector<RunningApp> filter(const std::vector<RunningApp>& apps, const std::string& query);
// Drops the app with `excludingBundleID` (only when both are present), then orders the rest.
std::vector<RunningApp> rank(std::vector<RunningApp> apps, const std::optional<std::string>& excludingBundleID);
// By name in the user's locale, case ignored, then by process id; stable.
std::vector<RunningApp> order(std::vector<RunningApp> apps);
std::string trimmed(const std::string& text);
// The comparison `order` sorts names with.
bool localizedCaseInsensitiveLess(const std::string& a, const std::string& b);

}  // namespace AppPickerLogic
