#include "ASR/EngineController.h"

#include "Settings/Store/AppSettings.h"

#include <QPointer>
#include <QTimer>

QCoro::Task<> ModelWarmupQueue::run(Job job)
{
    auto queued = m_jobs.run(std::move(job));
    co_await std::move(queued);
}

EngineController::EngineController(AppSettings& settings, ModelWarmupQueue& warmupQueue,
                                   std::shared_ptr<PinnedModelRuntime> runtime)
    : m_engine(std::make_unique<ParakeetEngine>(std::move(runtime))), m_settings(settings), m_warmupQueue(warmupQueue)
{
    syncEngineSettings();
    // The setting's change arrives as its own main-thread turn, after the write has settled.
    m_languageWatch = QObject::connect(&settings, &AppSettings::parakeetLanguageChanged, m_engine.get(),
                                       [this] { syncEngineSettings(); }, Qt::QueuedConnection);
}

EngineController::~EngineController()
{
    QObject::disconnect(m_languageWatch);
}

void EngineController::syncEngineSettings()
{
    const OptionalText language = m_settings.parakeetLanguageOrNil();
    m_engine->setLanguage(language ? std::optional<std::string>(language->toStdString()) : std::nullopt);
}

QCoro::Task<> EngineController::preloadActiveModel()
{
    syncEngineSettings();
    ParakeetEngine* engine = m_engine.get();
    auto queued = m_warmupQueue.run([engine]() { return engine->loadModel(); });
    co_await std::move(queued);
}

EnginePreloadScheduler::EnginePreloadScheduler(EngineController& controller, HoldInForce holdInForce)
    : m_controller(controller), m_holdInForce(std::move(holdInForce))
{
}

void EnginePreloadScheduler::preloadUnlessHeld()
{
    if (m_holdInForce && m_holdInForce()) {
        m_controller.preloadDeferredByHold = true;
        return;
    }
    m_controller.preloadDeferredByHold = false;
    m_controller.preloadActiveModel();
}

void EnginePreloadScheduler::holdChanged()
{
    if (m_controller.preloadDeferredByHold && !(m_holdInForce && m_holdInForce())) {
        QTimer::singleShot(0, &m_controller.parakeetEngine(), [this] { preloadUnlessHeld(); });
    }
}
