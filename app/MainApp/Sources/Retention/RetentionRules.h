#pragma once

#include <atomic>

#include "Retention/RetentionTypes.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MeetingsDatabase;
class OpsDatabase;

// The slugs of the jobs still waiting for names: their naming sessions stay however old. The
// main thread fills it before each sweep; the naming rule reads it on the worker.
class WaitingForNames {
public:
    void set(std::set<std::string> slugs);
    std::set<std::string> get() const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_slugs;
};

// Where the diagnostics log lives and how its old days go; without a clean-up, the log's own.
struct DiagnosticLogRetention {
    std::filesystem::path folder;
    // Removes the day files older than `days` before `now`; the number removed.
    std::function<std::int64_t(const std::filesystem::path& folder, std::int64_t days, jsonenc::Timestamp now)> cleanup;
};


// What the live rules work on; every folder is given, so a test can point them anywhere.
struct RetentionRuleInputs {
    // None in a degraded start: a stand-in database would make every meeting look deleted, so
    // the rules that read it count nothing.
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<OpsDatabase> ops;  // may be absent
    std::optional<std::filesystem::path> storeDir;
    std::filesystem::path captureDir;
    std::filesystem::path scratchRoot;
    std::filesystem::path launchScratchDir;
    DiagnosticLogRetention logs;
    std::optional<std::filesystem::path> legacyCaptionRoot;
    std::filesystem::path pinnedModelsDir;
    std::filesystem::path dataDir;
    std::shared_ptr<const WaitingForNames> waiting;
    // Set while live captions are on: their streaming models live in the folders the legacy
    // caption clean-up would remove, so that rule then leaves them.
    std::shared_ptr<const std::atomic<bool>> captionModelsInUse;
};

namespace RetentionRules {

// The ten production rules, in the order the sweeper runs them.
std::vector<RetentionRule> live(const RetentionRuleInputs& inputs);

}  // namespace RetentionRules
