#include "Meetings/UI/MeetingDetailModel.h"

#include "MeetingsTestSupport.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

namespace {

using Phase = MeetingDetailModel::Phase;

MeetingRecord record(std::string slug, std::int64_t updated = 1)
{
    MeetingRecord r;
    r.slug = std::move(slug);
    r.updatedAt = meetingstest::at(updated);
    return r;
}

LoadedMeetingData summary(std::string text)
{
    return LoadedMeetingData {std::move(text), std::nullopt, {}, {}, false};
}

// A loader whose reads finish when the test says so, in any order.
struct ControlledLoader {
    std::map<std::string, QPromise<LoadedMeetingData>> pending;
    int reads = 0;

    MeetingDetailModel::DataLoader loader()
    {
        return [this](std::string slug, std::shared_ptr<MeetingsDatabase>) -> QCoro::Task<LoadedMeetingData> {
            ++reads;
            QPromise<LoadedMeetingData>& promise = pending[slug];
            promise = QPromise<LoadedMeetingData>();
            promise.start();
            auto future = promise.future();
            co_return co_await future;
        };
    }
    void finish(const std::string& slug, LoadedMeetingData data)
    {
        pending[slug].addResult(std::move(data));
        pending[slug].finish();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST(MeetingDetailModel, SupersededReadsLeaveNoTraceAndSignalsFollowChanges)
{
    ControlledLoader reads;
    MeetingDetailModel model(reads.loader());
    QSignalSpy changed(&model, &MeetingDetailModel::phaseChanged);

    auto first = model.load(record("a"), nullptr);
    EXPECT_EQ(model.phase(), Phase::loading);
    auto second = model.load(record("b"), nullptr);
    EXPECT_EQ(model.shownRecordID(), "b");
    EXPECT_EQ(changed.count(), 2);

    reads.finish("a", summary("A"));
    EXPECT_EQ(model.phase(), Phase::loading);  // a's late answer is dropped
    EXPECT_EQ(changed.count(), 2);
    reads.finish("b", summary("B [0:00]"));
    EXPECT_EQ(model.phase(), Phase::loaded);
    EXPECT_EQ(model.linkedProtocolBody(), "B [0:00]");  // no turns: nothing to link to
    EXPECT_EQ(changed.count(), 3);

    // Back to b with an unchanged record: from the cache, no read, no signal.
    auto again = model.load(record("b"), nullptr);
    EXPECT_EQ(reads.reads, 2);
    EXPECT_EQ(changed.count(), 3);

    model.invalidate("a");  // another meeting: b stays on screen
    EXPECT_EQ(model.phase(), Phase::loaded);
    EXPECT_EQ(changed.count(), 3);
    model.clear();
    EXPECT_EQ(model.phase(), Phase::idle);
    EXPECT_EQ(model.shownRecordID(), "");
    EXPECT_EQ(changed.count(), 4);
}

TEST(MeetingDetailModel, DefaultLoaderReadsTheDatabaseOffTheMainThread)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    MeetingRow row = meetingstest::meeting("M1", "weekly");
    row.protocolMD = "## Points\nAt [0:05].";
    const std::vector<TranscriptTurnRow> turns {meetingstest::turn("M1", 0, "Ann", "hi", 2),
                                                meetingstest::turn("M1", 1, "Bob", "yo", 9)};
    ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));

    MeetingDetailModel model;
    QCoro::waitFor(model.load(record("weekly"), database));
    EXPECT_EQ(model.phase(), Phase::loaded);
    EXPECT_EQ(model.turnCount(), 2);
    EXPECT_EQ(model.linkedProtocolBody(), "## Points\nAt [\\[0:05\\]](tallyhollow://transcript?t=5).");

    QCoro::waitFor(model.load(record("missing"), database));
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.failureMessage(), "This meeting has no stored transcript or summary.");
}

}  // namespace
