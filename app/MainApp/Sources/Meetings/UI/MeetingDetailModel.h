#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Detail/MeetingDetailModelCore.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class MeetingsDatabase;
class SerialQueue;

// The content model behind a meeting document, for QML: a thin shell over
// MeetingDetailModelCore that awaits the loader and notifies only when what it shows changed.
class MeetingDetailModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString shownRecordID READ shownRecordID NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)
    Q_PROPERTY(QString linkedProtocolBody READ linkedProtocolBody NOTIFY phaseChanged)
    Q_PROPERTY(bool protocolIsStale READ protocolIsStale NOTIFY phaseChanged)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY phaseChanged)

public:
    enum class Phase { idle, loading, loaded, failed };
    Q_ENUM(Phase)

    // Reads one meeting away from the main thread.
    using DataLoader =
        std::function<QCoro::Task<LoadedMeetingData>(std::string slug, std::shared_ptr<MeetingsDatabase> db)>;

    // Without a loader, reads run on the model's own serial queue.
    explicit MeetingDetailModel(DataLoader loader = {}, QObject* parent = nullptr);
    ~MeetingDetailModel() override;

    Phase phase() const;
    QString shownRecordID() const;
    QString failureMessage() const;
    QString linkedProtocolBody() const;
    bool protocolIsStale() const;
    int turnCount() const;
    const MeetingDetailModelCore& core() const noexcept { return m_core; }

    QCoro::Task<> load(MeetingRecord record, std::shared_ptr<MeetingsDatabase> db);
    QCoro::Task<> refresh(MeetingRecord record, std::shared_ptr<MeetingsDatabase> db);
    Q_INVOKABLE void invalidate(const QString& recordID);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void phaseChanged();

private:
    // Emits when the shown phase or meeting differs from before.
    void publish(const MeetingDetailModelCore::Phase& before, const std::optional<std::string>& shownBefore);

    MeetingDetailModelCore m_core;
    DataLoader m_loader;
    std::unique_ptr<SerialQueue> m_queue;
};
