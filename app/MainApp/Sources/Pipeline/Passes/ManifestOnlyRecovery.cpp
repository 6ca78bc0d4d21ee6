#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Audio/AudioFile.h"
#include "Capture/CaptureSessionLease.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>

#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

TALLYHOLLOW_LOG(lcManifestOnly, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t headerOnlySize = 44;

struct Session {
    CaptureSessionManifest manifest;
    jsonenc::Timestamp date;
    std::shared_ptr<CaptureSessionLease> lease;
};

jsonenc::Timestamp systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The folder's birth time where the file system records one; else now.
jsonenc::Timestamp creationDate(const fs::path& folder)
{
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME)) {
        const auto since = std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
        return jsonenc::Timestamp {std::chrono::floor<std::chrono::milliseconds>(since)};
    }
    return systemNow();
}

// No playable track: mixes are headers at most, and app or microphone files hold no frames.
bool holdsNoAudio(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return true;
    }
    for (const auto& entry : entries) {
        if (entry.filename().string().ends_with("_mix.wav")) {
            std::error_code sizeError;
            const auto size = fs::file_size(entry, sizeError);
            if (!sizeError && size > headerOnlySize) {
                return false;
            }
        }
    }
    for (const auto& entry : entries) {
        const auto name = entry.filename().string();
        if ((name.ends_with("_app.wav") || name.ends_with("_mic.wav")) && isReadableAudioFile(entry)) {
            return false;
        }
    }
    return true;
}

std::vector<Session> scanSessions(const fs::path& folder)
{
    std::vector<Session> sessions;
    for (auto& available : CaptureSessionLease::availableDirectories(folder)) {
        if (!available.lease) {
            continue;
        }
        const auto manifest = CaptureSessionManifest::load(available.directory);
        if (!manifest || !holdsNoAudio(available.directory)
            || manifest->rawAppURL(available.directory, manifest->recordingStem)) {
            continue;
        }
        sessions.push_back({*manifest, creationDate(available.directory), std::move(available.lease)});
    }
    return sessions;
}

}  // namespace

QCoro::Task<void> PipelineRecoveryPasses::recoverManifestOnlySessions(PipelineQueue& queue, fs::path folder)
{
    const auto database = queue.meetingsDatabase();
    if (!database) {
        co_return;
    }
    QPointer<PipelineQueue> guard(&queue);
    // The selected folders stay locked until their meetings are written.
    auto scanning = runOnWorker([folder] { return scanSessions(folder); });
    const auto sessions = co_await scanning;
    if (!guard || sessions.empty()) {
        co_return;
    }
    auto writing = runOnWorker([database, sessions] {
        int count = 0;
        for (const auto& session : sessions) {
            const auto existing = database->meetingForCaptureSession(session.manifest.sessionID);
            if (!existing) {
                qCCritical(lcManifestOnly) << "Could not preserve interrupted capture facts";
                continue;
            }
            if (*existing) {
                continue;
            }
            const auto written = database->upsertRecordOnlyMeeting(
                {"Recovered Recording", "Unknown"}, {session.date, session.date}, {}, WorkspaceID::personal(),
                session.manifest.evidence({}), MeetingOrigin::pipeline, session.manifest.sessionID, systemNow());
            if (!written) {
                qCCritical(lcManifestOnly) << "Could not preserve interrupted capture facts";
                continue;
            }
            ++count;
        }
        return count;
    });
    const int created = co_await writing;
    if (!guard) {
        co_return;
    }
    for (int i = 0; i < created; ++i) {
        queue.announce(AppNotificationName::meetingsDidChange);
    }
}
