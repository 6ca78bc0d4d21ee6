#include "Updates/UpdateController.h"
#include "Updates/UpdateModel.h"
#include "Updates/UpdateUserDriver.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

namespace {

using S = UpdateState;

// The hidden version's store: a map standing in for the settings file, shared across "launches".
struct Defaults {
    std::map<std::string, std::string> values;
    UpdateModel::HiddenVersionStore store()
    {
        return {[this]() -> std::optional<std::string> {
                    const auto found = values.find("hiddenUpdateVersion");
                    return found == values.end() ? std::nullopt : std::optional(found->second);
                },
                [this](const std::string& v) { values["hiddenUpdateVersion"] = v; }};
    }
};

// An engine that records what the host asks of it and lets the test play the checker's part.
class FakeEngine : public UpdaterEngine {
public:
    struct Log {
        int background = 0;
        int user = 0;
        bool checks = true;
        bool downloads = true;
    };
    explicit FakeEngine(std::shared_ptr<Log> log, bool failToStart = false) : m_log(std::move(log)), m_fail(failToStart) {}
    std::expected<void, std::string> start(UpdateUserDriver& driver, UpdaterEngineDelegate& delegate) override
    {
        if (m_fail) return std::unexpected(std::string("no feed"));
        driverSeen = &driver;
        delegateSeen = &delegate;
        return {};
    }
    bool automaticallyChecks() const override { return m_log->checks; }
    void setAutomaticallyChecks(bool on) override { m_log->checks = on; }
    bool automaticallyDownloads() const override { return m_log->downloads; }
    void setAutomaticallyDownloads(bool on) override { m_log->downloads = on; }
    bool canDownload() const override { return true; }
    std::optional<TimePoint> lastCheck() const override { return std::nullopt; }
    bool canCheckForUpdates() const override { return true; }
    void checkInBackground() override { runCheck(UpdateCheckKind::background); }
    void checkForUpdates() override { runCheck(UpdateCheckKind::userInitiated); }

    void runCheck(UpdateCheckKind kind)
    {
        (kind == UpdateCheckKind::background ? m_log->background : m_log->user)++;
        if (!delegateSeen->mayCheck(kind)) {
            delegateSeen->cycleFinished(kind, UpdateCycleError {UpdateCycleError::cancelled, "refused"});
        }
    }

    UpdateUserDriver* driverSeen = nullptr;
    UpdaterEngineDelegate* delegateSeen = nullptr;

private:
    std::shared_ptr<Log> m_log;
    bool m_fail;
};

UpdateFeedItem item(std::string version, bool shortVersion = true, bool delta = false)
{
    UpdateFeedItem i;
    i.displayVersion = version;
    i.orderingVersion = std::move(version);
    i.hasShortVersionString = shortVersion;
    i.isDelta = delta;
    return i;
}

struct Host {
    Defaults defaults;
    std::shared_ptr<FakeEngine::Log> log = std::make_shared<FakeEngine::Log>();
    FakeEngine* engine = nullptr;
    std::unique_ptr<UpdateController> controller;

    explicit Host(std::string version = "1.9.0", bool checks = true)
    {
        log->checks = checks;
        log->downloads = false;
        auto fake = std::make_unique<FakeEngine>(log);
        engine = fake.get();
        controller = std::make_unique<UpdateController>(std::make_unique<UpdateModel>(defaults.store()), std::move(fake),
                                                        std::move(version));
    }
    UpdateModel& model() { return controller->model(); }
    UpdaterEngineDelegate& delegate() { return *engine->delegateSeen; }
    UpdateUserDriver& driver() { return *engine->driverSeen; }
};

TEST(UpdateModel, RecordingHoldsOffersAndHidingFollowsTheVersion)
{
    Defaults defaults;
    UpdateModel model(defaults.store());
    QSignalSpy changed(&model, &UpdateModel::changed);
    model.setReported(S::ready("1.4.0"));
    model.setRecording(true);
    EXPECT_EQ(model.state(), S::held("1.4.0"));
    model.setReported(S::downloading("1.4.0", 0.3));
    EXPECT_EQ(model.state(), S::downloading("1.4.0", 0.3));  // progress keeps showing
    model.setReported(S::ready("1.4.0"));
    model.setRecording(false);
    EXPECT_EQ(model.state(), S::ready("1.4.0"));
    const int before = changed.count();
    model.setReported(S::ready("1.4.0"));
    EXPECT_EQ(changed.count(), before);  // the same value tells nobody

    for (const UpdateState& quiet : {S::idle(), S::checking(), S::downloading("1.4.0", 0.1), S::error()}) {
        model.setReported(quiet);
        model.hidePendingVersion();
        EXPECT_TRUE(defaults.values.empty()) << quiet;
    }
    model.setReported(S::available("1.4.0"));
    model.hidePendingVersion();
    EXPECT_TRUE(model.isHiddenForThisVersion());
    model.setReported(S::ready("1.4.0"));
    EXPECT_TRUE(model.isHiddenForThisVersion());
    model.setReported(S::available("1.4.1"));
    EXPECT_FALSE(model.isHiddenForThisVersion());

    UpdateModel relaunched(defaults.store());  // the hidden version survives a relaunch
    relaunched.setReported(S::available("1.4.0"));
    EXPECT_TRUE(relaunched.isHiddenForThisVersion());
}

TEST(UpdateUserDriver, PromptsAndProgressBecomeStates)
{
    Defaults defaults;
    UpdateModel model(defaults.store());
    bool downloads = false;
    UpdateUserDriver driver(model, [] { return true; }, [&downloads] { return downloads; });
    std::vector<UpdateChoice> answers;
    const auto reply = [&answers](UpdateChoice c) { answers.push_back(c); };

    UpdateFeedItem info = item("1.5.0");
    info.isInformationOnly = true;
    driver.updateFound(info, UpdateUserDriver::Stage::notDownloaded, reply);
    EXPECT_EQ(answers, std::vector {UpdateChoice::dismiss});
    EXPECT_EQ(model.reported(), S::idle());

    driver.updateFound(item("1.4.0"), UpdateUserDriver::Stage::notDownloaded, reply);
    EXPECT_EQ(model.reported(), S::available("1.4.0"));
    driver.receivedData(100);  // no length yet: the state stays
    EXPECT_EQ(model.reported(), S::available("1.4.0"));
    EXPECT_TRUE(driver.installNow());
    EXPECT_EQ(answers.back(), UpdateChoice::install);
    EXPECT_EQ(model.reported(), S::downloading("1.4.0", std::nullopt));
    EXPECT_FALSE(driver.installNow());

    driver.expectedContentLength(200);
    driver.receivedData(50);
    EXPECT_EQ(model.reported(), S::downloading("1.4.0", 0.25));
    driver.expectedContentLength(100);  // a second length starts the count again
    driver.receivedData(150);
    EXPECT_EQ(model.reported(), S::downloading("1.4.0", 1.0));

    driver.readyToInstall(reply);
    driver.updateFound(item("1.4.1"), UpdateUserDriver::Stage::notDownloaded, reply);
    const std::size_t before = answers.size();
    EXPECT_TRUE(driver.installNow());  // the offer first; the staged reply stays
    EXPECT_EQ(answers.size(), before + 1);
    EXPECT_TRUE(driver.installNow());
    driver.installationDismissed();
    EXPECT_EQ(model.reported(), S::idle());
    EXPECT_FALSE(driver.installNow());

    downloads = true;
    driver.updateFound(item("1.4.2"), UpdateUserDriver::Stage::notDownloaded, reply);
    EXPECT_EQ(model.reported(), S::downloading("1.4.2", std::nullopt));
    EXPECT_EQ(answers.back(), UpdateChoice::install);
    EXPECT_FALSE(driver.hasOffer());
}

TEST(UpdateController, ChoosesTheNewestOfTheSameMajor)
{
    Host host("1.9.0");
    const auto best = host.delegate().bestValidUpdate({item("1.10.0"), item("2.0.0"), item("1.9.5")});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->displayVersion, "1.10.0");
    UpdateFeedItem first = item("1.9.5");
    first.page = "first";
    UpdateFeedItem second = item("1.9.5");
    second.page = "second";
    EXPECT_EQ(host.delegate().bestValidUpdate({first, second})->page, "first");  // equal: the earlier stays
    EXPECT_FALSE(host.delegate().bestValidUpdate({item("2.0.0"), item("1.8"), item("1.9.9", false), item("1.9.9", true, true)}));
    EXPECT_EQ(UpdateController::channels("1.8.0-beta.1"), std::set<std::string> {"beta"});
    EXPECT_TRUE(UpdateController::channels("1.8.0").empty());
}

TEST(UpdateController, RecordingRefusesChecksAndRepeatsOneAfter)
{
    struct Case {
        bool automatic;
        int backgroundAfter;
    };
    for (const Case c : {Case {true, 1}, Case {false, 0}}) {
        Host host("1.9.0", true);
        const int atLaunch = host.log->background;
        host.model().setRecording(true);
        host.engine->checkInBackground();
        host.engine->checkForUpdates();  // refused like a background one
        EXPECT_EQ(host.model().reported(), S::idle());
        host.controller->setAutomaticallyChecksForUpdates(c.automatic);
        host.model().setRecording(false);
        const int before = host.log->background;
        host.controller->recordingDidEnd();
        EXPECT_EQ(host.log->background - before, c.backgroundAfter) << c.automatic;
        host.controller->recordingDidEnd();  // the flag was cleared: no second check
        EXPECT_EQ(host.log->background - before, c.backgroundAfter) << c.automatic;
        EXPECT_GE(before, atLaunch);
    }
}

TEST(UpdateController, RestartAndHide)
{
    Host host("1.9.0");
    std::vector<UpdateChoice> answers;
    host.driver().updateFound(item("1.10.0"), UpdateUserDriver::Stage::notDownloaded,
                              [&answers](UpdateChoice c) { answers.push_back(c); });
    host.model().setRecording(true);
    host.controller->restart();
    EXPECT_TRUE(answers.empty());  // nothing installs during a recording
    host.model().setRecording(false);
    host.controller->hidePendingVersion();
    EXPECT_EQ(answers, std::vector {UpdateChoice::dismiss});
    EXPECT_EQ(host.model().reported(), S::idle());
    EXPECT_EQ(host.defaults.values["hiddenUpdateVersion"], "1.10.0");

    int installs = 0;
    host.delegate().willInstallOnQuit(item("2.0.0"), [&installs] { ++installs; });
    EXPECT_EQ(host.model().reported(), S::idle());  // another major: nothing kept
    host.delegate().willInstallOnQuit(item("1.11.0"), [&installs] { ++installs; });
    EXPECT_EQ(host.model().reported(), S::ready("1.11.0"));
    host.controller->hidePendingVersion();
    EXPECT_EQ(host.model().reported(), S::ready("1.11.0"));  // a staged update stays staged
    host.controller->restart();
    EXPECT_EQ(installs, 1);
    host.model().setReported(S::ready("2.0.0"));
    host.controller->restart();
    EXPECT_EQ(installs, 1);
}

TEST(UpdateController, CycleEndings)
{
    struct Case {
        UpdateState before;
        std::optional<int> code;
        UpdateState after;
    };
    const Case cases[] = {
        {S::checking(), UpdateCycleError::noUpdateFound, S::idle()},
        {S::checking(), UpdateCycleError::cancelled, S::idle()},
        {S::checking(), 7, S::error()},
        {S::error(), std::nullopt, S::idle()},
        {S::available("1.9.5"), 7, S::available("1.9.5")},
        {S::downloading("1.9.5", 0.5), std::nullopt, S::downloading("1.9.5", 0.5)},
    };
    for (const Case& c : cases) {
        Host host;
        host.model().setReported(c.before);
        host.delegate().cycleFinished(UpdateCheckKind::background,
                                      c.code ? std::optional(UpdateCycleError {*c.code, "x"}) : std::nullopt);
        EXPECT_EQ(host.model().reported(), c.after) << c.before;
    }
}

TEST(UpdateComposition, ConfiguredOrForcedOrNone)
{
    Defaults defaults;
    int engines = 0;
    const auto inputs = [&](std::map<std::string, std::string> env, std::string url, std::string key) {
        UpdateComposition::Inputs in;
        in.environment = std::move(env);
        in.appVersion = "2.3.4";
        in.feedURL = std::move(url);
        in.publicKey = std::move(key);
        in.hiddenVersion = defaults.store();
        in.makeEngine = [&engines]() -> std::unique_ptr<UpdaterEngine> {
            ++engines;
            return std::make_unique<FakeEngine>(std::make_shared<FakeEngine::Log>());
        };
        return in;
    };
    EXPECT_FALSE(UpdateComposition::make(inputs({}, "https://x/appcast.xml", "  \n")));
    EXPECT_FALSE(UpdateComposition::make(inputs({}, "", "key")));
    EXPECT_EQ(engines, 0);
    EXPECT_TRUE(UpdateComposition::make(inputs({}, "https://x/appcast.xml", "key")));
    EXPECT_EQ(engines, 1);
    const auto forced = UpdateComposition::make(inputs({{"TALLYHOLLOW_DEBUG_UPDATE_STATE", "downloading"}}, "", ""));
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->model().reported(), S::downloading("2.3.5", 0.42));
    ASSERT_TRUE(forced->model().lastChecked());
    const auto age = std::chrono::system_clock::now() - *forced->model().lastChecked();
    EXPECT_GE(age, std::chrono::seconds(600));
    EXPECT_LT(age, std::chrono::seconds(660));
    EXPECT_FALSE(UpdateComposition::make(inputs({{"TALLYHOLLOW_DEBUG_UPDATE_STATE", "READY"}}, "", "")));
}

TEST(UpdateController, AnEngineThatDoesNotStartLeavesIdle)
{
    Defaults defaults;
    UpdateController controller(std::make_unique<UpdateModel>(defaults.store()),
                                std::make_unique<FakeEngine>(std::make_shared<FakeEngine::Log>(), true), "1.0.0");
    controller.checkNow();
    controller.restart();
    EXPECT_EQ(controller.model().reported(), S::idle());
    EXPECT_FALSE(controller.canDownloadUpdates());
}

}  // namespace
