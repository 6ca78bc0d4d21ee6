#pragma once

#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Passes/PipelineRecoveryPasses.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/Database/DatabaseQueue.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace passestest {

inline jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

namespace fs = std::filesystem;

inline int shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// A 16 kHz mono tone made by sox.
inline fs::path toneWav(const fs::path& path, double seconds = 1.0, int hertz = 440)
{
    shell("sox -n -r 16000 -c 1 -b 16 " + quoted(path) + " synth " + std::to_string(seconds) + " sine "
          + std::to_string(hertz));
    return path;
}

inline void writeBytes(const fs::path& path, std::size_t count, char value = 'x')
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(count, value);
}

// A WAV header that promises samples and nothing after it, as a crash leaves it.
inline fs::path headerOnlyWav(const fs::path& path)
{
    toneWav(path, 0.1);
    fs::resize_file(path, 44);
    return path;
}

// Raw 16 kHz float samples, as the app tap stages them.
inline fs::path rawAppFile(const fs::path& path, double seconds = 1.0)
{
    std::vector<float> samples(std::size_t(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float((i / 20) % 2 ? 1 : -1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return path;
}

// The condition ends the wait; the bound only catches a hang, with room for a busy machine.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline std::vector<std::string> names(const fs::path& folder)
{
    std::vector<std::string> result;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        result.push_back(it->path().filename().string());
    }
    std::ranges::sort(result);
    return result;
}

// Another process holding a session folder's lock the way a live recorder does.
class ForeignLock {
public:
    explicit ForeignLock(const fs::path& folder)
    {
        m_process.start("flock", {QString::fromStdString((folder / CaptureSessionLease::lockFileName).string()), "-c",
                                  "echo locked; sleep 60"});
        m_process.waitForStarted();
        m_process.waitForReadyRead(10000);
    }
    ~ForeignLock()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

class PassesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key {7, 7, 7};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        fs::create_directories(captureDir());
        QObject::connect(&bus, &NotificationBus::posted, [this](const QString& name, const NotificationUserInfo&) {
            if (name == AppNotificationName::meetingsDidChange) ++meetingsChanged;
        });
    }

    fs::path captureDir() const { return folder / "capture"; }
    fs::path storeDir() const { return folder / "store"; }
    RecordingStore store() const { return RecordingStore(storeDir(), keys); }

    // Without the passes a job that must be stored stays "storing", its files untouched; without
    // a runner and an engine nothing is processed.
    std::unique_ptr<PipelineQueue> makeQueue(bool withPasses = true, PipelineStageRunner* runner = nullptr,
                                             std::shared_ptr<TranscribingEngine> engine = {})
    {
        PipelineQueueConfig config;
        config.logDir = folder / "logs";
        config.outputDir = storeDir();
        config.ops = ops;
        config.meetings = meetings;
        config.rowWriter = &rows;
        config.passes = withPasses ? &passes : nullptr;
        config.notifications = &bus;
        config.completedJobLifetime = std::chrono::minutes(10);
        config.runner = runner;
        config.engine = std::move(engine);
        return std::make_unique<PipelineQueue>(std::move(config));
    }

    static void settle(PipelineQueue& queue)
    {
        EXPECT_TRUE(spinUntil([&] { return !queue.hasStoringTasks(); }));
        auto flushed = queue.flushed();
        QCoro::waitFor(flushed);
    }

    // A session folder with its facts file: held by this process's recorder (live), or left
    // behind by an earlier run (unlocked).
    fs::path sessionFolder(bool live, CaptureSessionManifest manifest = {})
    {
        fs::path directory;
        if (live) {
            directory = CaptureSessionLease::begin(captureDir()).value()->directory();
        } else {
            directory = captureDir() / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
            fs::create_directories(directory);
        }
        if (manifest.sessionID.isNull()) manifest.sessionID = QUuid::createUuid();
        if (manifest.expected.empty()) manifest.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
        EXPECT_TRUE(manifest.save(directory).has_value());
        return directory;
    }

    std::vector<ArtifactRow> artifacts(const std::string& meetingID) { return meetings->artifacts(meetingID).value(); }

    TemporaryFolder folder;
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<const VaultKeyProvider> keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    PipelineMeetingRows rows;
    PipelineRecoveryPasses passes {keys, folder / "capture"};
    NotificationBus bus;
    int meetingsChanged = 0;
};

inline std::set<ArtifactKind> kinds(const std::vector<ArtifactRow>& rows)
{
    std::set<ArtifactKind> result;
    for (const auto& row : rows) result.insert(row.kind);
    return result;
}

}  // namespace passestest
