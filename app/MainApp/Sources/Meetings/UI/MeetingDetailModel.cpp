#include "Meetings/UI/MeetingDetailModel.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/SerialQueue.h"

#include <qcoro/qcorofuture.h>

#include <QPointer>

MeetingDetailModel::MeetingDetailModel(DataLoader loader, QObject* parent)
    : QObject(parent)
    , m_loader(std::move(loader))
{
    if (!m_loader) {
        m_queue = std::make_unique<SerialQueue>("com.tallyhollow.meeting-detail-loader");
        m_loader = [queue = m_queue.get()](std::string slug,
                                           std::shared_ptr<MeetingsDatabase> db) -> QCoro::Task<LoadedMeetingData> {
            // Made before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
            auto read = queue->submit([slug = std::move(slug), db = std::move(db)] {
                return MeetingDetailContent::loadData(slug, *db);
            });
            co_return co_await read;
        };
    }
}

MeetingDetailModel::~MeetingDetailModel() = default;

MeetingDetailModel::Phase MeetingDetailModel::phase() const
{
    switch (m_core.phase().kind) {
    case MeetingDetailModelCore::Phase::Kind::idle:
        return Phase::idle;
    case MeetingDetailModelCore::Phase::Kind::loading:
        return Phase::loading;
    case MeetingDetailModelCore::Phase::Kind::loaded:
        return Phase::loaded;
    case MeetingDetailModelCore::Phase::Kind::failed:
        return Phase::failed;
    }
    return Phase::idle;
}

QString MeetingDetailModel::shownRecordID() const
{
    return QString::fromStdString(m_core.shownRecordID().value_or(std::string {}));
}

QString MeetingDetailModel::failureMessage() const
{
    return QString::fromStdString(m_core.phase().message);
}

QString MeetingDetailModel::linkedProtocolBody() const
{
    const auto& content = m_core.phase().content;
    return content ? QString::fromStdString(content->linkedProtocolBody().value_or(std::string {})) : QString();
}

bool MeetingDetailModel::protocolIsStale() const
{
    const auto& content = m_core.phase().content;
    return content && content->protocolIsStale;
}

int MeetingDetailModel::turnCount() const
{
    const auto& content = m_core.phase().content;
    return content ? int(content->turns.size()) : 0;
}

void MeetingDetailModel::publish(const MeetingDetailModelCore::Phase& before, const std::optional<std::string>& shownBefore)
{
    if (m_core.phase() != before || m_core.shownRecordID() != shownBefore) {
        Q_EMIT phaseChanged();
    }
}

QCoro::Task<> MeetingDetailModel::load(MeetingRecord record, std::shared_ptr<MeetingsDatabase> db)
{
    auto before = m_core.phase();
    auto shownBefore = m_core.shownRecordID();
    const auto ticket = m_core.beginLoad(record.slug, record.updatedAt);
    publish(before, shownBefore);
    if (!ticket.needsRead) {
        co_return;
    }
    const QPointer<MeetingDetailModel> self(this);
    auto reading = m_loader(record.slug, std::move(db));
    const LoadedMeetingData data = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    before = m_core.phase();
    shownBefore = m_core.shownRecordID();
    if (m_core.finishLoad(ticket, data)) {
        publish(before, shownBefore);
    }
}

QCoro::Task<> MeetingDetailModel::refresh(MeetingRecord record, std::shared_ptr<MeetingsDatabase> db)
{
    const auto ticket = m_core.beginRefresh(record.slug, record.updatedAt);
    const QPointer<MeetingDetailModel> self(this);
    auto reading = m_loader(record.slug, std::move(db));
    const LoadedMeetingData data = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    const auto before = m_core.phase();
    const auto shownBefore = m_core.shownRecordID();
    if (m_core.finishRefresh(ticket, data)) {
        publish(before, shownBefore);
    }
}

void MeetingDetailModel::invalidate(const QString& recordID)
{
    const auto before = m_core.phase();
    const auto shownBefore = m_core.shownRecordID();
    m_core.invalidate(recordID.toStdString());
    publish(before, shownBefore);
}

void MeetingDetailModel::clear()
{
    const auto before = m_core.phase();
    const auto shownBefore = m_core.shownRecordID();
    m_core.clear();
    publish(before, shownBefore);
}
