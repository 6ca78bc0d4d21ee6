// The engine controller: language in step with the settings, preloads through the shared
// warm-up queue, deferral while processing is held.
#include "ASR/EngineController.h"

#include "EngineTestSupport.h"
#include "SettingsTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

class EngineControllerTest : public ::testing::Test {
protected:
    void TearDown() override { vocalbrook::ModelHub::setOfflineMode(false); }

    SettingsFolder folder;
    std::unique_ptr<AppSettings> settings = folder.openSettings("com.tallyhollow.test");
    std::shared_ptr<FakePinnedRuntime> runtime = std::make_shared<FakePinnedRuntime>();
    ModelWarmupQueue queue;
};

// A job that records when it starts and ends and lets the event loop turn in between.
ModelWarmupQueue::Job recordingJob(std::vector<std::string>& log, std::string name)
{
    return [&log, name]() -> QCoro::Task<> {
        log.push_back(name + " start");
        QTimer timer;
        timer.start(10);
        co_await timer;
        log.push_back(name + " end");
    };
}

}  // namespace

TEST_F(EngineControllerTest, LanguageFollowsTheSetting)
{
    settings->setParakeetLanguage("fr");
    EngineController controller(*settings, queue, runtime);
    ParakeetEngine& engine = controller.parakeetEngine();
    EXPECT_EQ(engine.language(), "fr");
    QSignalSpy changes(&engine, &ParakeetEngine::languageChanged);

    settings->setParakeetLanguage("fr");
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 0);

    settings->setParakeetLanguage("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() == 1; }, 30'000));
    EXPECT_EQ(engine.language(), std::nullopt);
    settings->setParakeetLanguage("de");
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine.language() == std::optional<std::string>("de"); }, 30'000));
}

TEST_F(EngineControllerTest, WarmupJobsRunOneAfterAnotherInCallOrder)
{
    std::vector<std::string> log;
    auto first = queue.run(recordingJob(log, "captions"));
    auto second = queue.run(recordingJob(log, "batch"));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(log, (std::vector<std::string>{"captions start", "captions end", "batch start", "batch end"}));

    // Two preloads back to back both load.
    EngineController controller(*settings, queue, runtime);
    auto a = controller.preloadActiveModel();
    auto b = controller.preloadActiveModel();
    QCoro::waitFor(std::move(a));
    QCoro::waitFor(std::move(b));
    EXPECT_EQ(runtime->installs, 2);
    EXPECT_EQ(controller.parakeetEngine().modelState(), EngineModelState::loaded);
}

TEST_F(EngineControllerTest, APreloadWantedDuringAHoldRunsWhenItEnds)
{
    EngineController controller(*settings, queue, runtime);
    bool held = true;
    EnginePreloadScheduler scheduler(controller, [&held] { return held; });
    scheduler.preloadUnlessHeld();
    EXPECT_TRUE(controller.preloadDeferredByHold);
    scheduler.holdChanged();  // still held
    QTest::qWait(50);
    EXPECT_EQ(runtime->installs, 0);

    held = false;
    scheduler.holdChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.parakeetEngine().modelState() == EngineModelState::loaded; }, 30'000));
    EXPECT_FALSE(controller.preloadDeferredByHold);
    EXPECT_EQ(runtime->installs, 1);
    scheduler.holdChanged();  // nothing deferred any more
    QTest::qWait(50);
    EXPECT_EQ(runtime->installs, 1);
}
