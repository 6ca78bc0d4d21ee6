#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadPlayback.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ToastCenter;

// What the user asks of one meeting's recordings, or of a few: move now, download back, export
// (downloading first), cancel; and finishing at launch what an earlier run left. Keeps what
// each meeting's audio is doing so lists and menus can show it. Main thread; every result is a
// toast.
class OffloadCoordinator : public QObject {
    Q_OBJECT
public:
    struct Activity {
        enum class Kind { moving, downloading };
        Kind kind = Kind::moving;
        std::string destinationName {};
        friend bool operator==(const Activity&, const Activity&) = default;
    };

    struct RecordingMenu {
        bool canMove = false;
        std::optional<std::string> destinationName {};
        bool needsDestination = false;
        bool canDownload = false;
        bool canExport = false;
        friend bool operator==(const RecordingMenu&, const RecordingMenu&) = default;
    };

    // What the menu needs of the database, read on a worker.
    struct MenuFacts {
        std::optional<std::string> activeDestinationName {};
        bool hasLocalAudio = false;
        // For a moved meeting: whether its destination is known and reads in place.
        std::optional<bool> destinationReadsInPlace {};
        friend bool operator==(const MenuFacts&, const MenuFacts&) = default;
    };
    // Pure: the menu of a record given its facts.
    static RecordingMenu menuFor(const MeetingRecord& record, const MenuFacts& facts);
    static std::string moveSummary(int moved, int incomplete, int canceled, const std::optional<std::string>& message);

    using ActiveID = std::function<std::optional<std::string>()>;
    using ExportAudio = std::function<QCoro::Task<>(MeetingRecord)>;
    using Toast = std::function<void(const std::string&)>;

    OffloadCoordinator(OffloadPlayback playback, ActiveID activeDestinationID, Toast toast, ExportAudio exportAudio,
                       QObject* parent = nullptr);
    ~OffloadCoordinator() override;

    MeetingAudioOffload::FileRemover remove {};
    std::function<void()> meetingsDidChange = [] { };

    const std::map<std::string, Activity>& activity() const noexcept { return m_activity; }
    std::optional<Activity> activity(const std::string& slug) const;

    // Blocking: a worker's business.
    static MenuFacts menuFacts(const OffloadPlayback& playback, const std::optional<std::string>& activeID,
                               const MeetingRecord& record);
    static std::optional<std::string> activeDestinationName(const OffloadPlayback& playback,
                                                            const std::optional<std::string>& activeID);
    QCoro::Task<RecordingMenu> recordingMenu(MeetingRecord record);

    void moveNow(std::vector<MeetingRecord> records);
    void download(const MeetingRecord& record);
    void exportRecording(const MeetingRecord& record);
    void cancel(const MeetingRecord& record);
    void disconnect(const std::string& destinationID);
    void resumePendingTransfers();
    bool isResuming() const noexcept { return m_recovery.has_value(); }

Q_SIGNALS:
    void activityChanged();
    // A request's summary toast was shown (tests and views wait for it).
    void moveSummaryShown();
    void downloadFinished(QString slug);
    void resumeFinished();

private:
    QCoro::Task<> runMoves(std::vector<std::string> claimed, std::vector<std::string> slugs,
                           DestinationPtr destination, std::string name);
    QCoro::Task<> fetch(MeetingRecord record, bool thenExport);
    QCoro::Task<> resume();
    void setActivity(const std::string& slug, std::optional<Activity> activity);

    OffloadPlayback m_playback;
    ActiveID m_activeID;
    Toast m_toast;
    ExportAudio m_exportAudio;
    std::map<std::string, Activity> m_activity;
    std::map<std::string, CancellationToken> m_moves;
    std::map<std::string, std::string> m_moveDestinations;
    std::map<std::string, CancellationToken> m_downloads;
    std::optional<CancellationToken> m_recovery;
    std::set<std::string> m_recovered;
    std::vector<QCoro::Task<>> m_tasks;  // running requests; finished ones are dropped as new ones start
};
