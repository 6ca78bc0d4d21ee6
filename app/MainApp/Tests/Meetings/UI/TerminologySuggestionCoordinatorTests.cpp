#include "Meetings/UI/TerminologySuggestionCoordinator.h"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace {

using Suggestions = std::vector<TranscriptCorrectionSuggestion>;

const std::vector<TerminologyEntry> dictionary {
    {"k", "Kubernetes", {{"kv", "cooper nets"}}},
    {"c", "Kubectl", {}},
};

// A source whose one load finishes when the test opens the gate.
struct GatedSource {
    QTimer gate;
    int loads = 0;
    std::shared_ptr<TranscriptCorrectionSuggestionSource> source =
        std::make_shared<TranscriptCorrectionSuggestionSource>([this]() -> QCoro::Task<std::vector<TerminologyEntry>> {
            ++loads;
            co_await qCoro(&gate, &QTimer::timeout);
            co_return dictionary;
        });
    GatedSource() { gate.setSingleShot(true); }
    void open()
    {
        gate.start(0);
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

struct Answers {
    std::vector<Suggestions> received;
    TerminologySuggestionCoordinator::Completion completion()
    {
        return [this](Suggestions s) { received.push_back(std::move(s)); };
    }
};

std::vector<std::string> titles(const Suggestions& suggestions)
{
    std::vector<std::string> result;
    for (const auto& s : suggestions) {
        result.push_back(s.canonicalText);
    }
    return result;
}

TEST(TerminologySuggestionCoordinator, OnlyTheNewestRequestIsAnsweredAfterTheFirstLoadThenAnswersComeAtOnce)
{
    GatedSource gated;
    TerminologySuggestionCoordinator coordinator;
    coordinator.replaceSuggestionSourceIfNeeded(gated.source);
    Answers older, newer, edited, later;
    coordinator.setText("ku");
    coordinator.provideUpdatedSuggestions(older.completion());
    coordinator.setText("kubern");
    coordinator.provideUpdatedSuggestions(newer.completion());
    EXPECT_TRUE(newer.received.empty());
    gated.open();
    EXPECT_TRUE(older.received.empty());
    ASSERT_EQ(newer.received.size(), 1u);
    EXPECT_EQ(titles(newer.received[0]), std::vector<std::string> {"Kubernetes"});
    EXPECT_EQ(gated.loads, 1);

    coordinator.setText("kube");
    coordinator.provideUpdatedSuggestions(later.completion());
    ASSERT_EQ(later.received.size(), 1u);
    EXPECT_EQ(titles(later.received[0]), (std::vector<std::string> {"Kubectl", "Kubernetes"}));

    // A fresh correction: the field edited while its first load runs gets no answer.
    GatedSource next;
    coordinator.replaceSuggestionSourceIfNeeded(next.source);
    coordinator.provideUpdatedSuggestions(edited.completion());
    coordinator.setText("kubec");
    next.open();
    EXPECT_TRUE(edited.received.empty());
}

TEST(TerminologySuggestionCoordinator, ASourceChangeOrAClosedFieldDropsTheRequestInFlight)
{
    GatedSource first, second;
    TerminologySuggestionCoordinator coordinator;
    coordinator.replaceSuggestionSourceIfNeeded(first.source);
    const auto generation = coordinator.requestGeneration();
    coordinator.replaceSuggestionSourceIfNeeded(first.source);
    EXPECT_EQ(coordinator.requestGeneration(), generation);

    Answers dropped, closed;
    coordinator.setText("kube");
    coordinator.provideUpdatedSuggestions(dropped.completion());
    coordinator.replaceSuggestionSourceIfNeeded(second.source);
    first.open();
    EXPECT_TRUE(dropped.received.empty());

    coordinator.provideUpdatedSuggestions(closed.completion());
    coordinator.fieldClosed();
    second.open();
    EXPECT_TRUE(closed.received.empty());
}

TEST(TerminologySuggestionCoordinator, ChoosingFillsTheFieldAndHidesTheListUntilTheTextChanges)
{
    GatedSource gated;
    TerminologySuggestionCoordinator coordinator;
    coordinator.setSelectedText("Cooper nets");
    coordinator.replaceSuggestionSourceIfNeeded(gated.source);
    coordinator.textEdited("   ");
    EXPECT_TRUE(coordinator.suggestions().empty());
    coordinator.textEdited("kub");
    gated.open();
    ASSERT_EQ(coordinator.suggestionRows().size(), 2);
    const QVariantMap first = coordinator.suggestionRows().at(0).toMap();
    EXPECT_EQ(first.value("title").toString(), "Kubernetes");
    EXPECT_EQ(first.value("detail").toString(), QStringLiteral("Matches \u201Ccooper nets\u201D"));
    EXPECT_EQ(coordinator.suggestionRows().at(1).toMap().value("detail").toString(), "");

    EXPECT_EQ(coordinator.choose(0), "Kubernetes");
    EXPECT_EQ(coordinator.text(), "Kubernetes");
    EXPECT_TRUE(coordinator.suggestions().empty());
    coordinator.textEdited("kubernetes ");
    EXPECT_TRUE(coordinator.suggestions().empty());
    coordinator.textEdited("Kubernete");
    EXPECT_EQ(titles(coordinator.suggestions()), std::vector<std::string> {"Kubernetes"});
}

}  // namespace
