#pragma once

// A setup guide over real settings and a real model inventory, with the system's services
// (notifications, login item, relaunch, vault) replaced by recorders the test steers.

#include "Inference/LlamaModelInventory.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "SetupWizard/UI/SetupGuideModel.h"
#include "Support/Platform/NotificationManager.h"

#include "TemporaryFolder.h"

#include <QCryptographicHash>

#include <qcoro/qcorotimer.h>

#include <fstream>
#include <memory>

namespace setuptest {

class FakeLoginItem : public LoginItemManaging {
public:
    LoginItemStatus status = LoginItemStatus::notRegistered;
    LoginItemStatus afterTurningOn = LoginItemStatus::enabled;
    std::optional<std::string> failure;

    LoginItemStatus registrationStatus() const override { return status; }
    std::expected<void, LoginItemError> setEnabled(bool enabled) override
    {
        status = enabled ? afterTurningOn : LoginItemStatus::notRegistered;
        if (failure) {
            return std::unexpected(LoginItemError {LoginItemError::Kind::writeFailed, 13});
        }
        return {};
    }
};

class FakeTransfer : public MeetingTransferService {
public:
    bool available = true;
    mutable int saves = 0;
    std::optional<MeetingTransferError> refusal;

    bool isAvailable() const override { return available; }
    std::expected<void, MeetingTransferError> save(const TransferCode&) const override
    {
        ++saves;
        if (refusal) {
            return std::unexpected(*refusal);
        }
        return {};
    }
};

// The model a 16 GiB computer is offered; the small one beside it.
inline LlamaModelCatalog::Entry summaryModel(bool large = true)
{
    LlamaModelCatalog::Entry entry;
    entry.id = large ? "gemma4:e4b-it-qat" : "gemma4:e2b-it-qat";
    entry.role = LlamaModelCatalog::Role::chat;
    entry.label = large ? "Gemma 4 E4B" : "Gemma 4 E2B";
    entry.sizeGB = large ? "5.4 GB" : "3.2 GB";
    entry.file = large ? "gemma-e4b.gguf" : "gemma-e2b.gguf";
    entry.bytes = large ? 24 : 16;
    // The digest of what the fake download writes: `bytes` times "x".
    entry.sha256 = QCryptographicHash::hash(QByteArray(qsizetype(entry.bytes), 'x'), QCryptographicHash::Sha256)
                       .toHex()
                       .toStdString();
    return entry;
}

struct SetupGuideFixture {
    TemporaryFolder folder;
    std::unique_ptr<AppSettings> settings =
        std::make_unique<AppSettings>(SettingsFile::open(folder.path() / "settings.json"), folder.path() / "store",
                                      "com.tallyhollow.tests.setup");
    ModelManifest::Document manifest;
    std::vector<LlamaModelCatalog::Entry> catalog {summaryModel(false), summaryModel()};

    // The download: reports `fraction`, then fails with `failure`, or waits while `hang`. Shared,
    // so that a download still waiting when the fixture goes reads a live plan.
    struct DownloadPlan {
        double fraction = 0.125;
        bool hang = false;
        std::optional<std::string> failure;
        int downloads = 0;
    };
    std::shared_ptr<DownloadPlan> download = std::make_shared<DownloadPlan>();
    std::unique_ptr<LlamaModelInventory> inventory = std::make_unique<LlamaModelInventory>(
        catalog, folder.path() / "models", manifest,
        [plan = download](LlamaModelCatalog::Entry, std::filesystem::path destination,
                          PinnedModelStore::ProgressHandler progress) {
            return transfer(plan, std::move(destination), std::move(progress));
        },
        DiskSpace([](const std::filesystem::path&) { return VolumeCapacities {std::nullopt, std::int64_t(1) << 40}; }));

    DeviceFacts facts = nativeFacts();
    bool archiveFailed = false;
    std::shared_ptr<FakeTransfer> transferService = std::make_shared<FakeTransfer>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    VaultUnlockOutcome unlockOutcome {VaultUnlockOutcome::Kind::unlocked};
    std::vector<std::string> unlockedWith;  // normalised codes
    bool relaunchStarts = true;
    int relaunches = 0;
    bool hasCode = false;
    NotificationAuthorizationStatus notificationAnswer = NotificationAuthorizationStatus::authorized;
    int notificationRequests = 0;
    int microphoneRequests = 0;
    int notificationSettingsOpened = 0;
    bool settingsAppPresent = true;  // whether a settings application starts
    int loginSettingsOpened = 0;
    int dismissals = 0;
    int mainRequests = 0;
    bool animates = false;

    static DeviceFacts nativeFacts()
    {
        DeviceFacts facts;
        facts.chipName = "AMD Ryzen 7 7840U w/ Radeon 780M Graphics";
        facts.architecture = "x86_64";
        facts.hasAVX2 = true;
        facts.hasFMA = true;
        facts.cpuCount = 16;
        facts.memoryBytes = 16LL << 30;
        facts.freeDiskBytes = 412'000'000'000;
        facts.osVersion = "6.1.0";
        return facts;
    }

    static QCoro::Task<std::expected<void, PinnedModelStoreError>> transfer(
        std::shared_ptr<DownloadPlan> plan, std::filesystem::path destination, PinnedModelStore::ProgressHandler progress)
    {
        ++plan->downloads;
        progress(plan->fraction);
        while (plan->hang) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        if (const auto downloadFailure = plan->failure) {
            PinnedModelStoreError error;
            error.kind = PinnedModelStoreError::Kind::downloadFailed;
            error.detail = *downloadFailure;
            co_return std::unexpected(error);
        }
        markDownloaded(destination, destination.filename() == summaryModel().file ? summaryModel().bytes
                                                                                 : summaryModel(false).bytes);
        co_return std::expected<void, PinnedModelStoreError> {};
    }

    static void markDownloaded(const std::filesystem::path& destination, std::int64_t bytes)
    {
        std::filesystem::create_directories(destination.parent_path());
        std::ofstream(destination, std::ios::binary) << std::string(std::size_t(bytes), 'x');
    }
    void installModel()
    {
        markDownloaded(inventory->modelPath(summaryModel()), summaryModel().bytes);
        inventory->refresh();
    }

    SetupGuideServices services()
    {
        SetupGuideServices s;
        s.settings = settings.get();
        s.inventory = inventory.get();
        s.catalog = catalog;
        s.readFacts = [this] { return facts; };
        s.archiveFailed = [this] { return archiveFailed; };
        s.transfer = transferService;
        s.unlock = [this](const TransferCode& code) {
            unlockedWith.emplace_back(code.normalized());
            return unlockOutcome;
        };
        s.relaunch = [this] {
            ++relaunches;
            return relaunchStarts;
        };
        s.hasTransferCode = [this] { return hasCode; };
        s.transferCodeSaved = [this] { hasCode = true; };
        s.writePasteboard = [](const QString&) { return true; };
        s.requestMicrophone = [this]() -> QCoro::Task<void> {
            ++microphoneRequests;
            co_return;
        };
        s.requestNotifications = [this]() -> QCoro::Task<void> {
            ++notificationRequests;
            co_return;
        };
        s.notificationStatus = [this]() -> QCoro::Task<NotificationAuthorizationStatus> {
            co_return notificationRequests > 0 ? notificationAnswer : NotificationAuthorizationStatus::notDetermined;
        };
        s.loginItem = loginItem;
        s.openNotificationSettings = [this] { ++notificationSettingsOpened; return settingsAppPresent; };
        s.openLoginItemsSettings = [this] { ++loginSettingsOpened; return settingsAppPresent; };
        s.animatesGlyphs = [this] { return animates; };
        s.now = [] { return jsonenc::Timestamp {std::chrono::milliseconds(1'765'000'000'000)}; };
        s.appVersion = QStringLiteral("0.1.0");
        s.dismiss = [this] { ++dismissals; };
        s.showMain = [this] { ++mainRequests; };
        return s;
    }
};

}  // namespace setuptest
