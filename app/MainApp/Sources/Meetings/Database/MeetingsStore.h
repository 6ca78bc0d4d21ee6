#pragma once

#include "Meetings/Database/MeetingPurgeOutcome.h"
#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class NotificationBus;
class OpsDatabase;
class SerialQueue;

// The observable list of the active workspace's meetings, on the GUI thread. Loads read the
// database on its queue and come back to the GUI thread; a refresh asked for while one runs
// becomes one more pass of that load. After the first completed load it reloads on
// "meetingsDidChange" and "meetingStagesDidChange".
class MeetingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY hasScannedChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // Read on the GUI thread at the start of every load pass (and by delete).
    struct Providers {
        std::function<std::filesystem::path()> outputDir;  // where file rows' paths resolve
        std::function<std::map<std::string, MeetingLiveState>()> activeStages;  // by slug
        std::function<ProcessingDepth()> depth;
        std::function<WorkspaceID()> workspace;
        std::function<std::set<std::string>()> regeneratingSlugs;  // summaries being regenerated
    };

    MeetingsStore(std::shared_ptr<MeetingsDatabase> db, Providers providers, std::shared_ptr<OpsDatabase> opsDB,
                  MeetingFileRemover remove, MeetingPurgeFunction purge, NotificationBus& center,
                  QObject* parent = nullptr);
    ~MeetingsStore() override;

    const std::vector<MeetingRecord>& meetings() const noexcept { return m_meetings; }
    bool isScanning() const noexcept { return m_isScanning; }
    bool hasScanned() const noexcept { return m_hasScanned; }
    // The last user-facing error of a delete or rename.
    const std::optional<std::string>& lastError() const noexcept { return m_lastError; }
    QString lastErrorText() const { return QString::fromStdString(m_lastError.value_or(std::string())); }
    const std::shared_ptr<MeetingsDatabase>& db() const noexcept { return m_db; }
    const Providers& providers() const noexcept { return m_providers; }

    // Reloads the list; while a load runs it only asks that load for one more pass.
    QCoro::Task<> refresh();
    // The first load, unless one has completed.
    QCoro::Task<> ensureLoaded();
    // The loaded record with that slug.
    std::optional<MeetingRecord> record(std::string_view slug) const;
    // Refused while the pipeline works on the meeting; errors end up in lastError.
    QCoro::Task<> deleteMeeting(MeetingRecord record);
    // A blank title changes nothing.
    QCoro::Task<> rename(MeetingRecord record, std::string title);

    // Every file of the meeting (output folder + relative path), each file once (compared as
    // normalised paths; the first spelling is kept). Empty when there is no such meeting.
    [[nodiscard]] static std::expected<std::vector<std::filesystem::path>, MeetingsDatabaseError> registeredFiles(
        std::string_view slug, MeetingsDatabase& db, const std::filesystem::path& outputDir);

Q_SIGNALS:
    void meetingsChanged();
    void isScanningChanged();
    void hasScannedChanged();
    void lastErrorChanged();

private:
    void setMeetings(std::vector<MeetingRecord> records);
    void setScanning(bool scanning);
    void setLastError(std::optional<std::string> error);

    std::shared_ptr<MeetingsDatabase> m_db;
    Providers m_providers;
    std::shared_ptr<OpsDatabase> m_opsDB;
    MeetingFileRemover m_remove;
    MeetingPurgeFunction m_purge;
    std::unique_ptr<SerialQueue> m_worker;  // deletes and renames, off the GUI thread

    std::vector<MeetingRecord> m_meetings;
    bool m_isScanning = false;
    bool m_hasScanned = false;
    bool m_rescanQueued = false;
    std::optional<std::string> m_lastError;
};
