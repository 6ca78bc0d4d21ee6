#pragma once

#include "ASR/ParakeetEngine.h"
#include "Support/SingleFlight.h"

#include <QMetaObject>

#include <functional>
#include <memory>

class AppSettings;

// Model warm-ups of the batch engine and of the live captions, one after another in call order.
class ModelWarmupQueue {
public:
    using Job = TaskSequence::Job;

    // Returns when `job` has run, after every job added before it.
    QCoro::Task<> run(Job job);

private:
    TaskSequence m_jobs;
};

// Owns the batch engine for the life of the process, keeps its language in step with the
// transcription-language setting and preloads its model through the warm-up queue.
class EngineController {
public:
    EngineController(AppSettings& settings, ModelWarmupQueue& warmupQueue, std::shared_ptr<PinnedModelRuntime> runtime);
    ~EngineController();
    EngineController(const EngineController&) = delete;
    EngineController& operator=(const EngineController&) = delete;

    ParakeetEngine& parakeetEngine() noexcept { return *m_engine; }
    void syncEngineSettings();
    QCoro::Task<> preloadActiveModel();

    // True while a wanted preload was skipped because processing was held.
    bool preloadDeferredByHold = false;

private:
    std::unique_ptr<ParakeetEngine> m_engine;
    AppSettings& m_settings;
    ModelWarmupQueue& m_warmupQueue;
    QMetaObject::Connection m_languageWatch;
};

// When to preload: at launch unless processing is held, and again once a hold that deferred it ends.
class EnginePreloadScheduler {
public:
    using HoldInForce = std::function<bool()>;

    EnginePreloadScheduler(EngineController& controller, HoldInForce holdInForce);

    // Preloads now, or notes that a hold deferred it.
    void preloadUnlessHeld();
    // The hold changed: a deferred preload runs once no hold is left.
    void holdChanged();

private:
    EngineController& m_controller;
    HoldInForce m_holdInForce;
};
