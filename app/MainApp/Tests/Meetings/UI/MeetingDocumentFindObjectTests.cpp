#include "Meetings/UI/MeetingDocumentFindObject.h"

#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

MeetingDetailContent::Turn textTurn(std::int64_t id, std::string text)
{
    MeetingDetailContent::Turn t;
    t.id = id;
    t.speaker = "Ann";
    t.text = std::move(text);
    t.showsSpeaker = true;
    return t;
}

TEST(MeetingDocumentFindObject, NotifiesOnlyWhenWhatItShowsChanged)
{
    MeetingDocumentFindObject find;
    QSignalSpy state(&find, &MeetingDocumentFindObject::stateChanged);
    find.replaceDocument(std::nullopt, {textTurn(1, "ship it, ship it")}, {});
    EXPECT_EQ(state.count(), 0);  // nothing searched yet: nothing shown changed

    find.setQuery(QStringLiteral("ship"));
    EXPECT_EQ(state.count(), 1);
    find.setQuery(QStringLiteral("ship"));
    find.setScope(MeetingDocumentFindObject::Scope::protocolDocument);
    EXPECT_EQ(state.count(), 1);

    find.setScope(MeetingDocumentFindObject::Scope::transcript);
    EXPECT_EQ(state.count(), 2);
    EXPECT_EQ(find.matchCount(), 2);
    EXPECT_EQ(find.currentPosition(), 1);
    find.next();
    EXPECT_EQ(find.currentPosition(), 2);
    EXPECT_EQ(state.count(), 3);

    // Hidden, the transcript gets no highlights; shown, the current one is marked.
    EXPECT_TRUE(find.transcriptTextHighlights(1).isEmpty());
    find.present();
    const QVariantList highlights = find.transcriptTextHighlights(1);
    ASSERT_EQ(highlights.size(), 2);
    EXPECT_EQ(highlights[1].toMap().value(QStringLiteral("start")).toInt(), 9);
    EXPECT_FALSE(highlights[0].toMap().value(QStringLiteral("current")).toBool());
    EXPECT_TRUE(highlights[1].toMap().value(QStringLiteral("current")).toBool());

    find.dismiss();
    EXPECT_FALSE(find.isPresented());
}

TEST(MeetingDocumentFindObject, SummaryHighlightsLandOnTheRenderedText)
{
    MeetingDocumentFindObject find;
    QSignalSpy rendered(&find, &MeetingDocumentFindObject::summaryDocumentChanged);
    const std::string markdown = "> a quoted plan\n\n| Who | Plan |\n|---|---|\n| Ann | the Plan |\n";
    find.replaceDocument(markdown, {}, {});
    ASSERT_EQ(rendered.count(), 1);
    QTextDocument* document = find.summaryTextDocument();
    ASSERT_NE(document, nullptr);
    find.replaceDocument(markdown, {}, {});
    EXPECT_EQ(rendered.count(), 1);  // the same Markdown is not rendered again
    EXPECT_EQ(find.summaryTextDocument(), document);

    find.setQuery(QStringLiteral("plan"));
    find.present();
    const QVariantList highlights = find.protocolHighlights();
    ASSERT_EQ(highlights.size(), 3);
    for (const QVariant& highlight : highlights) {
        const int start = highlight.toMap().value(QStringLiteral("start")).toInt();
        const int end = highlight.toMap().value(QStringLiteral("end")).toInt();
        QString text;
        for (int at = start; at < end; ++at) {
            text += document->characterAt(at);
        }
        EXPECT_EQ(text.toLower(), QStringLiteral("plan"));
    }

    find.replaceDocument(std::nullopt, {}, {});
    EXPECT_EQ(rendered.count(), 2);
    EXPECT_EQ(find.summaryTextDocument(), nullptr);
}

TEST(MeetingDocumentFindObject, CorrectIsBusyWhileTheStoreRuns)
{
    MeetingDocumentFindObject find;
    find.replaceDocument(std::nullopt, {textTurn(1, "acme and acme")}, {});
    find.setCorrectionAvailable(true);
    find.setScope(MeetingDocumentFindObject::Scope::transcript);
    find.setQuery(QStringLiteral("acme"));
    find.requestCorrecting();
    find.setCorrectForm(QStringLiteral("ACME"));
    ASSERT_TRUE(find.canApplyCorrection());

    std::vector<FindCorrectionDraft> drafts;
    bool busyDuringStore = false;
    find.setStore([&](FindCorrectionDraft draft) -> QCoro::Task<bool> {
        drafts.push_back(draft);
        busyDuringStore = find.isApplyingCorrection() && !find.canApplyCorrection();
        co_return false;
    });
    QSignalSpy state(&find, &MeetingDocumentFindObject::stateChanged);
    QCoro::waitFor(find.correctAsync(false));
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].correctedText, "ACME");
    EXPECT_EQ(drafts[0].sourceUTF16Range, (Utf16Range {0, 4}));
    EXPECT_TRUE(busyDuringStore);
    EXPECT_FALSE(find.isApplyingCorrection());
    EXPECT_EQ(state.count(), 2);  // busy, then idle again
}

}  // namespace
