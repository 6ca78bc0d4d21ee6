#pragma once

#include "Support/AppPaths.h"

#include <functional>
#include <memory>

class AppNotifying;
class AppSettings;
class BrookDiarizerFactory;
class EngineController;
class EnginePreloadScheduler;
class LlamaModelInventory;
class LocalPinnedModelRuntime;
class LogindInhibitor;
class MeetingProtocolBackfill;
class MeetingTranscriptService;
class MeetingsDatabase;
class ModelWarmupQueue;
class NotificationBus;
class OpsDatabase;
class PipelineController;
class PipelineMeetingRows;
class PipelineRecoveryPasses;
class PipelineStages;
class RecognitionStatsLog;
class VaultKeyProvider;
class VoicePseudonymizer;

// The queue's stages and its meeting-row writer.
struct PipelineStageParts {
    std::unique_ptr<PipelineStages> stages;
    std::unique_ptr<PipelineMeetingRows> rows;
};

PipelineStageParts makePipelineStages(const AppPaths& paths, std::shared_ptr<const VaultKeyProvider> keys);

struct PipelineWiring {
    AppSettings& settings;
    AppNotifying& notifier;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<OpsDatabase> ops;
    bool vaultLocked;
    const AppPaths& paths;
    NotificationBus& notifications;
    PipelineStages& stages;
    PipelineMeetingRows& rows;
    PipelineRecoveryPasses& passes;
    LogindInhibitor& inhibitor;
    BrookDiarizerFactory& diarizerFactory;
    std::shared_ptr<LocalPinnedModelRuntime> pinnedModels;
    const VoicePseudonymizer& pseudonyms;
    std::shared_ptr<RecognitionStatsLog> recognitionStatsLog;
    std::shared_ptr<const VaultKeyProvider> keys;
};

// The one processing queue's owner; it takes files at once and processes them once an engine
// and the stages exist.
std::unique_ptr<PipelineController> makePipelineController(const PipelineWiring& wiring);

struct TranscriptWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetings;
    NotificationBus& notifications;
    PipelineController& pipeline;
    // Built after the service: none until then.
    std::function<const LlamaModelInventory*()> localModels;
};

struct TranscriptServices {
    std::unique_ptr<MeetingTranscriptService> service;
    std::unique_ptr<MeetingProtocolBackfill> backfill;  // holds the service
};

TranscriptServices makeTranscriptServices(TranscriptWiring wiring);

// The batch engine, with the warm-up queue it shares with live captions and its launch preload.
struct BatchEngine {
    std::unique_ptr<ModelWarmupQueue> warmupQueue;
    std::unique_ptr<EngineController> controller;
    std::unique_ptr<EnginePreloadScheduler> preload;
};

BatchEngine makeBatchEngine(AppSettings& settings, const AppPaths& paths, std::function<bool()> holdInForce);
