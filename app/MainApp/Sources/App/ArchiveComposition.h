#pragma once

#include "Support/AppPaths.h"
#include "Vault/MeetingsVaultFailure.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class AppSettings;
class MeetingsDatabase;
class MeetingsStore;
class NotificationBus;
class OpsDatabase;
class PipelineQueue;
struct VaultComposition;

struct OpenedMeetings {
    std::shared_ptr<MeetingsDatabase> database;  // a fresh in-memory one in a degraded start
    std::optional<MeetingsVaultFailure> failure;  // why the start was degraded
};

// The meetings database of this data folder, or why not and an in-memory stand-in.
OpenedMeetings openMeetingsArchive(const AppPaths& paths, const VaultComposition& vault, const Environment& environment);

struct MeetingsStoreWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetingsDB;
    std::shared_ptr<OpsDatabase> opsDB;
    NotificationBus& notifications;
    // The pipeline, the transcript service and meeting operations come later; until then the
    // store sees no queue and no regenerations.
    std::function<const PipelineQueue*()> queue;
    std::function<std::set<std::string>()> regeneratingSlugs;
};

std::unique_ptr<MeetingsStore> makeMeetingsStore(MeetingsStoreWiring wiring);
