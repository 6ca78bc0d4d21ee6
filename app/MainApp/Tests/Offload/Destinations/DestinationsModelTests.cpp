#include "Offload/Destinations/DestinationsModel.h"

#include "DestinationTestFiles.h"
#include "EventLoopWait.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

struct MemoryKeyring {
    std::mutex mutex;
    std::map<std::string, std::string> items;
    bool refuse = false;

    OffloadDestinationStore::Secrets secrets()
    {
        return {[this](const std::string& a) -> std::optional<std::string> {
                    std::lock_guard lock(mutex);
                    auto found = items.find(a);
                    return found == items.end() ? std::nullopt : std::optional(found->second);
                },
                [this](const std::string& a, const std::string& s) {
                    std::lock_guard lock(mutex);
                    if (refuse) return false;
                    items[a] = s;
                    return true;
                },
                [this](const std::string& a) {
                    std::lock_guard lock(mutex);
                    items.erase(a);
                }};
    }
};

const S3Config modelS3Config {"s3.example.com", "us-east-1", "recordings", "", "AKID"};

struct ModelFixture : ::testing::Test {
    TemporaryFolder folder;
    fs::path dataDir = folder.path() / "data";
    AppSettings settings {SettingsFile::open(folder.path() / "settings.json"), dataDir / "recordings",
                          "com.tallyhollow.tests.destinations"};
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::openInMemory().value();
    MemoryKeyring keyring;
    int changes = 0;
    std::vector<std::string> disconnected;
    int sweepsCancelled = 0;
    int meetingNotices = 0;
    std::vector<std::string> scanned;
    bool holdScans = false;
    int scansRunning = 0;
    std::function<std::expected<DestinationScanReport, DestinationError>()> scanResult = [] {
        return DestinationScanReport {2, 1, 0};
    };
    std::unique_ptr<DestinationsModel> model;

    void SetUp() override
    {
        fs::create_directories(dataDir / "recordings");
        DestinationsModelHooks hooks;
        hooks.scan = [this](DestinationPtr destination,
                            CancellationToken cancel) -> QCoro::Task<std::expected<DestinationScanReport, DestinationError>> {
            scanned.push_back(destination->id());
            ++scansRunning;
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            // A held scan lasts until it is cancelled, however slowly the canceller runs.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (holdScans && !cancel.isCancelled() && std::chrono::steady_clock::now() < giveUp)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            --scansRunning;
            if (cancel.isCancelled()) co_return std::unexpected(DestinationError::cancelled());
            co_return scanResult();
        };
        hooks.cancelSweep = [this] { ++sweepsCancelled; };
        hooks.disconnect = [this](const std::string& id) { disconnected.push_back(id); };
        hooks.meetingsDidChange = [this] { ++meetingNotices; };
        hooks.dataFolder = dataDir;
        model = std::make_unique<DestinationsModel>(OffloadDestinationStore(db, keyring.secrets()), settings,
                                                    [this] { ++changes; }, hooks);
        waitUntil([] { return true; }, 50);
    }

    std::string activeID() const
    {
        const auto active = settings.offloadActiveDestinationID();
        return active ? active->toStdString() : std::string {};
    }
    bool idle() const { return model->reconnecting().empty() && model->probing().empty(); }
};

}  // namespace

TEST_F(ModelFixture, TheFirstSaveBecomesActiveAndEverySaveIsScanned)
{
    ASSERT_TRUE(QCoro::waitFor(model->addS3("", modelS3Config, "secret")));
    ASSERT_EQ(model->summaries().size(), 1u);
    const auto first = model->summaries()[0].id;
    EXPECT_EQ(activeID(), first);
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(model->activeSummary());
    EXPECT_EQ(model->activeSummary()->displayName, "recordings");
    ASSERT_TRUE(waitUntil([&] { return idle() && model->reconnectReports().count(first); }));
    EXPECT_EQ(model->reconnectReports().at(first), "Verified files: 2. Missing: 1. Failed: 0.");
    EXPECT_EQ(scanned, std::vector<std::string> {first});

    ASSERT_TRUE(QCoro::waitFor(model->addSFTP("NAS", {"nas", 22, "u", "/r", SFTPConfig::AuthMethod::password, "", std::nullopt}, "pw")));
    EXPECT_EQ(activeID(), first);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(model->summaryType(model->summaries()[1].id), DestinationType::sftp);

    // Disconnecting the active one: its row and secret go, the engine is told, none is active.
    QCoro::waitFor(model->remove(first));
    EXPECT_EQ(model->summaries().size(), 1u);
    EXPECT_EQ(disconnected, std::vector<std::string> {first});
    EXPECT_EQ(sweepsCancelled, 1);
    EXPECT_EQ(meetingNotices, 1);
    EXPECT_EQ(activeID(), "");
    EXPECT_EQ(keyring.items.count(OffloadDestinationStore::secretAccount(first)), 0u);
    EXPECT_EQ(changes, 3);

    // The remaining one, edited while alone, becomes active.
    const auto second = model->summaries()[0].id;
    ASSERT_TRUE(QCoro::waitFor(model->updateSFTP(second, "NAS 2", {"nas", 22, "u", "/r", SFTPConfig::AuthMethod::password, "", std::nullopt}, std::nullopt)));
    EXPECT_EQ(activeID(), second);
    EXPECT_EQ(keyring.items.at(OffloadDestinationStore::secretAccount(second)), "pw");
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 3 && idle(); }));
}

TEST_F(ModelFixture, FailedSavesSayWhyAndStoreNothing)
{
    keyring.refuse = true;
    EXPECT_FALSE(QCoro::waitFor(model->addS3("S3", modelS3Config, "secret")));
    EXPECT_EQ(model->errorMessage(), "Couldn't save credentials in the system keyring. Try again.");
    EXPECT_TRUE(model->summaries().empty());
    EXPECT_EQ(changes, 0);

    // The recordings folder, a folder in it, a link to it, the data folder and folders in it.
    fs::create_directories(dataDir / "recordings" / "inside");
    fs::create_directories(dataDir / "other");
    fs::create_directory_symlink(dataDir / "recordings", folder.path() / "link");
    for (const auto& refused : {dataDir / "recordings", dataDir / "recordings" / "inside", folder.path() / "link",
                                dataDir, dataDir / "other", dataDir / "recordings" / ".." / "recordings"}) {
        EXPECT_FALSE(QCoro::waitFor(model->addExternalVolume("", refused))) << refused;
        EXPECT_EQ(model->errorMessage(), "Choose a folder outside Tallyhollow\u2019s local recordings folder.");
    }
    EXPECT_TRUE(model->summaries().empty());

    // A good save clears the message.
    fs::create_directories(folder.path() / "usb");
    EXPECT_TRUE(QCoro::waitFor(model->addExternalVolume("", folder.path() / "usb")));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->summaries().at(0).displayName, "usb");
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 1 && idle(); }));
}

TEST_F(ModelFixture, EditingAVolumeRenamesItOrAddsAnotherForAnotherFolder)
{
    fs::create_directories(folder.path() / "a");
    fs::create_directories(folder.path() / "b");
    ASSERT_TRUE(QCoro::waitFor(model->addExternalVolume("A", folder.path() / "a")));
    const auto id = model->summaries().at(0).id;
    ASSERT_TRUE(QCoro::waitFor(model->updateExternalVolume(id, "", std::nullopt)));
    EXPECT_EQ(model->summaries().at(0).displayName, "");
    ASSERT_TRUE(QCoro::waitFor(model->updateExternalVolume(id, "Same", folder.path() / "a")));
    EXPECT_EQ(model->summaries().size(), 1u);
    ASSERT_TRUE(QCoro::waitFor(model->updateExternalVolume(id, "B", folder.path() / "b")));
    ASSERT_EQ(model->summaries().size(), 2u);
    EXPECT_EQ(model->summaries().at(0).displayName, "Same");
    EXPECT_EQ(activeID(), id);
    EXPECT_FALSE(QCoro::waitFor(model->updateExternalVolume("gone", "X", std::nullopt)));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 4 && idle(); }));
}

TEST_F(ModelFixture, ProbesHoldTheIndicatorAndScansReportCancellation)
{
    const auto started = std::chrono::steady_clock::now();
    QCoro::waitFor(model->probe("unknown"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(model->probes().at("unknown"), ConnectionProbe::failed("Couldn't reach the destination. Try again."));
    EXPECT_TRUE(model->probing().empty());

    fs::create_directories(folder.path() / "usb");
    ASSERT_TRUE(QCoro::waitFor(model->addExternalVolume("", folder.path() / "usb")));
    const auto id = model->summaries().at(0).id;
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    QCoro::waitFor(model->probe(id));
    EXPECT_TRUE(model->probes().at(id).canWrite);

    // A scan asked for again is cancelled, also while its destination is still being built (the
    // two builds may end in either order); the disconnect cuts the second short. Every scan that
    // ran reports cancellation, not what it would have found: one left running would hold.
    scanResult = [] { return std::expected<DestinationScanReport, DestinationError>(std::unexpected(DestinationError::library("x"))); };
    holdScans = true;
    model->reconnect(id);
    model->reconnect(id);
    ASSERT_TRUE(waitUntil([&] { return model->reconnecting().count(id) > 0 && !scanned.empty(); }));
    QCoro::waitFor(model->remove(id));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(model->reconnectReports().at(id), "Verification canceled.");
    EXPECT_EQ(scansRunning, 0) << "a scan still runs after the id stopped showing as scanned";

    EXPECT_EQ(QCoro::waitFor(model->credentialForProbe("typed", std::nullopt)), "typed");
    EXPECT_EQ(QCoro::waitFor(model->credentialForProbe("", std::nullopt)), "");
    EXPECT_EQ(QCoro::waitFor(model->credentialForProbe("", std::string("missing"))), "");
}

TEST(SaveActivationPolicy, OnlyTheFirstDestinationWithNoFailedTestBecomesActive)
{
    const ConnectionProbe passed {true, true, true, 0, std::nullopt};
    const ConnectionProbe failed = ConnectionProbe::failed("Couldn't write a test object. Try again.");
    const ConnectionProbe readOnly {true, false, false, std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        std::size_t listed;
        bool anyActive;
        std::optional<ConnectionProbe> lastTest;
        bool active;
    } cases[] = {
        {"first, untested", 1, false, std::nullopt, true},
        {"first, test passed", 1, false, passed, true},
        {"first, test failed", 1, false, failed, false},
        {"first, connects but cannot write", 1, false, readOnly, false},
        {"second", 2, false, passed, false},
        {"another is active", 1, true, passed, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveActivationPolicy::makesActive(c.listed, c.anyActive, c.lastTest), c.active) << c.what;
}

TEST_F(ModelFixture, ADestinationSavedAfterAFailedTestShowsTheFailureAndIsNotMadeActive)
{
    const auto failed = ConnectionProbe::failed("Couldn't write a test object. Try again.");
    ASSERT_TRUE(QCoro::waitFor(model->addS3("", modelS3Config, "secret", failed)));
    ASSERT_EQ(model->summaries().size(), 1u);
    const auto id = model->summaries()[0].id;
    EXPECT_EQ(activeID(), "");
    EXPECT_EQ(model->probes().at(id), failed);

    // Chosen in the list, it is active: the user confirmed it.
    (void)settings.setOffloadActiveDestinationID(QString::fromStdString(id));
    const ConnectionProbe passed {true, true, true, 0, std::nullopt};
    ASSERT_TRUE(QCoro::waitFor(model->updateS3(id, "", modelS3Config, std::nullopt, passed)));
    EXPECT_EQ(activeID(), id);
    EXPECT_EQ(model->probes().at(id), passed);
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 2 && idle(); }));
}
