#pragma once

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Pipeline/Queue/PipelineJob.h"

#include <QObject>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Turns a stored meeting into a new processing job that reuses its identity, workspace and
// capture facts. While the job is unfinished, the meeting's audio files stay leased so working-
// audio clean-up cannot delete them.
class MeetingReprocessService : public QObject {
    Q_OBJECT
public:
    using Leases = std::vector<std::unique_ptr<AudioFileUse::Lease>>;
    // Brings a meeting's moved audio of these kinds home for good and leases it; the text is a
    // failure for the user.
    using AudioAcquirer =
        std::function<QCoro::Task<std::expected<Leases, std::string>>(std::string slug, std::vector<ArtifactKind> kinds)>;

    struct Dependencies {
        std::shared_ptr<MeetingsDatabase> database;
        std::function<std::filesystem::path()> outputDir;
        std::function<void(PipelineJob)> enqueue;
        // Slugs with a job that is neither done nor failed.
        std::function<std::set<std::string>()> activeSlugs;
        // Failures of work that ends after `reprocess` returned.
        std::function<void(const std::string&)> onFailure;
        // None until moved audio can be brought home: such meetings are then refused.
        AudioAcquirer acquireAudio {};
    };

    explicit MeetingReprocessService(Dependencies dependencies, QObject* parent = nullptr);
    ~MeetingReprocessService() override;

    // None when a job was enqueued or bringing moved audio home has started.
    std::optional<MeetingReprocessRefusal> reprocess(const MeetingRecord& record);

    // How often held leases are checked against the active jobs.
    void setPollInterval(std::chrono::milliseconds interval);
    bool isFetching(const std::string& slug) const { return m_fetching.contains(slug); }
    bool holdsLeases(const std::string& slug) const;

private:
    struct Tracks {
        std::optional<std::filesystem::path> mix;
        std::optional<std::filesystem::path> app;
        std::optional<std::filesystem::path> mic;
    };
    struct Held {
        std::string slug;
        Leases leases;
        bool fetched = false;  // the slug stays in m_fetching until these go
    };

    std::optional<MeetingReprocessRefusal> enqueueLocal(const MeetingRecord& record);
    std::optional<Tracks> resolveAudio(const std::string& slug) const;
    QCoro::Task<void> fetchAndEnqueue(MeetingRecord record);
    void hold(std::string slug, Leases leases, bool fetched);
    void releaseFinished();

    Dependencies m_deps;
    std::set<std::string> m_fetching;
    std::vector<Held> m_held;
    QTimer m_poll;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The kinds a meeting is processed from: app and mic when it has files of both, else the mix.
std::vector<ArtifactKind> reprocessSourceKinds(const std::vector<ArtifactRow>& artifacts);
