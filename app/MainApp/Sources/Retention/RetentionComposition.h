#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

class AppPaths;
class AppSettings;
class MeetingsDatabase;
class OpsDatabase;
class RetentionSweeper;

struct RetentionWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetings;  // none in a degraded start
    std::shared_ptr<OpsDatabase> ops;
    const AppPaths& paths;
    std::filesystem::path logFolder;
    // Main thread: the slugs of the jobs waiting for names, whose sessions stay.
    std::function<std::set<std::string>()> waitingForNames;
    std::shared_ptr<const std::atomic<bool>> captionModelsInUse;
};

// The one sweeper of the process: the policy read from the settings at each sweep, the ten
// live rules over the application's databases and folders; no sweep starts here.
std::unique_ptr<RetentionSweeper> makeRetentionSweeper(const RetentionWiring& wiring);
