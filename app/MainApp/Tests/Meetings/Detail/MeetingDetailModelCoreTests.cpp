#include "Meetings/Detail/MeetingDetailModelCore.h"

#include <gtest/gtest.h>

namespace {

using PhaseKind = MeetingDetailModelCore::Phase::Kind;

const jsonenc::Timestamp v1 {std::chrono::milliseconds(1000)};
const jsonenc::Timestamp v2 {std::chrono::milliseconds(2000)};

LoadedMeetingData summary(std::string text)
{
    return LoadedMeetingData {std::move(text), std::nullopt, {}, {}, false};
}

std::optional<std::string> shownBody(const MeetingDetailModelCore& model)
{
    const auto& phase = model.phase();
    return phase.kind == PhaseKind::loaded ? phase.content->protocolBody : std::nullopt;
}

TEST(MeetingDetailModelCore, OnlyTheLatestOfTwoLoadsLands)
{
    MeetingDetailModelCore model;
    const auto first = model.beginLoad("a", v1);
    EXPECT_EQ(model.phase().kind, PhaseKind::loading);
    const auto second = model.beginLoad("b", v1);
    EXPECT_FALSE(model.finishLoad(first, summary("A")));
    EXPECT_FALSE(model.isCached("a"));
    EXPECT_EQ(model.phase().kind, PhaseKind::loading);
    EXPECT_TRUE(model.finishLoad(second, summary("B")));
    EXPECT_EQ(shownBody(model), "B");
    EXPECT_EQ(model.shownRecordID(), "b");
    EXPECT_EQ(model.phase("a").kind, PhaseKind::idle);  // never b's content under a's header
}

TEST(MeetingDetailModelCore, CacheAnswersWhileTheRecordIsUnchanged)
{
    MeetingDetailModelCore model;
    model.finishLoad(model.beginLoad("a", v1), summary("A1"));
    model.finishLoad(model.beginLoad("b", v1), summary("B"));

    const auto cached = model.beginLoad("a", v1);
    EXPECT_FALSE(cached.needsRead);
    EXPECT_EQ(shownBody(model), "A1");

    // A changed record is read again, with the old content kept on screen meanwhile.
    const auto reread = model.beginLoad("a", v2);
    EXPECT_TRUE(reread.needsRead);
    EXPECT_EQ(shownBody(model), "A1");
    EXPECT_TRUE(model.finishLoad(reread, summary("A2")));
    EXPECT_EQ(shownBody(model), "A2");
    EXPECT_FALSE(model.beginLoad("a", v2).needsRead);
}

TEST(MeetingDetailModelCore, NothingStoredFailsALoadButNotARefresh)
{
    MeetingDetailModelCore model;
    EXPECT_TRUE(model.finishLoad(model.beginLoad("a", v1), LoadedMeetingData {}));
    EXPECT_EQ(model.phase(), MeetingDetailModelCore::Phase::failed("This meeting has no stored transcript or summary."));
    EXPECT_FALSE(model.isCached("a"));

    model.finishLoad(model.beginLoad("b", v1), summary("B"));
    EXPECT_FALSE(model.finishRefresh(model.beginRefresh("b", v2), LoadedMeetingData {}));
    EXPECT_EQ(shownBody(model), "B");
    EXPECT_TRUE(model.finishRefresh(model.beginRefresh("b", v2), summary("B2")));
    EXPECT_EQ(shownBody(model), "B2");
    EXPECT_FALSE(model.beginLoad("b", v2).needsRead);  // the refresh was cached under the record's version
}

TEST(MeetingDetailModelCore, InvalidateClearAndCancelSupersedeReads)
{
    MeetingDetailModelCore model;
    model.finishLoad(model.beginLoad("a", v1), summary("A"));
    model.finishLoad(model.beginLoad("b", v1), summary("B"));

    // Another meeting's entry goes; the shown one stays on screen.
    model.invalidate("a");
    EXPECT_FALSE(model.isCached("a"));
    EXPECT_EQ(shownBody(model), "B");

    const auto inFlight = model.beginLoad("b", v2);
    model.invalidate("b");
    EXPECT_EQ(model.phase().kind, PhaseKind::idle);
    EXPECT_EQ(model.shownRecordID(), "b");
    EXPECT_FALSE(model.finishLoad(inFlight, summary("stale")));
    // The next load of the same meeting reads without passing through loading.
    const auto next = model.beginLoad("b", v2);
    EXPECT_EQ(model.phase().kind, PhaseKind::idle);
    EXPECT_FALSE(model.finishLoad(next, summary("B2"), /*cancelled=*/true));
    EXPECT_FALSE(model.isCached("b"));

    const auto beforeClear = model.beginRefresh("b", v2);
    model.clear();
    EXPECT_FALSE(model.finishRefresh(beforeClear, summary("late")));
    EXPECT_EQ(model.shownRecordID(), std::nullopt);
    EXPECT_EQ(model.phase().kind, PhaseKind::idle);
}

}  // namespace
