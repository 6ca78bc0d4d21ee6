#pragma once

// Hand-made Ask page states for the view tests and the screens tool: a thread whose answers the
// caller scripts, and an indexer over an in-memory database with a chosen coverage or pause.
#include "Ask/AskIndexer.h"
#include "Ask/AskThread.h"
#include "Ask/UI/AskSectionModel.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <deque>
#include <memory>
#include <string>

namespace askscenes {

inline AskCitation citation(std::int64_t number, std::string title, double seconds)
{
    return {number, "slug-" + std::to_string(number), std::move(title), 3, seconds, "we will ship the new importer"};
}

inline AskAnswer confidentAnswer()
{
    AskAnswer answer;
    answer.text = "The launch moved to the fourteenth of March because the importer is late [1]. Marketing holds the press "
                  "release until then [2][3].";
    answer.citations = {citation(1, "Launch planning", 75), citation(2, "Marketing sync", 3725), citation(3, "Launch planning", 312)};
    answer.confidence = AskConfidence::confident;
    answer.meetingsRead = 2;
    answer.isOnDevice = true;
    return answer;
}

inline AskAnswer uncertainAnswer()
{
    AskAnswer answer = confidentAnswer();
    answer.text = "Ben owns the budget review [1]. The excerpts do not say who owns hiring.";
    answer.citations = {citation(1, "Budget review", 42)};
    answer.confidence = AskConfidence::uncertain;
    answer.meetingsRead = 1;
    answer.isOnDevice = false;
    return answer;
}

inline AskAnswer noAnswer()
{
    AskAnswer answer;
    answer.confidence = AskConfidence::noAnswer;
    return answer;
}

// Results handed out in order; an empty queue leaves the question waiting.
struct Script {
    std::deque<std::expected<AskAnswer, AskFailure>> results;

    AskThread::Run run()
    {
        return [this](std::string, std::vector<AskAnswerer::PriorTurn>) -> QCoro::Task<std::expected<AskAnswer, AskFailure>> {
            if (results.empty()) {
                for (;;) {  // waits for ever: the page shows the waiting line
                    QTimer tick;
                    tick.setSingleShot(true);
                    tick.start(50);
                    co_await qCoro(&tick, &QTimer::timeout);
                }
            }
            auto result = std::move(results.front());
            results.pop_front();
            co_return result;
        };
    }
};

// An indexer whose coverage is `indexed` of `total` meetings and whose last run paused with `paused`.
inline std::unique_ptr<AskIndexer> indexer(std::shared_ptr<MeetingsDatabase> database, int indexed, int total,
                                           std::optional<AskIndexer::PausedReason> paused)
{
    for (int i = 0; i < total; ++i) {
        MeetingRow row;
        row.id = "S" + std::to_string(i);
        row.slug = "s" + std::to_string(i);
        row.title = "Meeting";
        (void)database->upsert(row, {}, {}, {}, {}, {}, std::nullopt);
        if (i < indexed) (void)database->replaceAskIndex(row.id, {}, 1, "m", {});
    }
    AskIndexer::Wiring wiring;
    wiring.meetings = database;
    wiring.currentModelID = [] { return std::string("m"); };
    wiring.readiness = [paused]() -> QCoro::Task<AskIndexerReadiness> {
        co_return paused && paused->kind == AskIndexer::PausedReason::Kind::unavailable
            ? AskIndexerReadiness::unavailable(paused->message)
            : AskIndexerReadiness::notConfigured();
    };
    wiring.processingHold = [paused]() -> std::optional<ProcessingHold> {
        return paused && paused->hold ? paused->hold : std::nullopt;
    };
    return std::make_unique<AskIndexer>(std::move(wiring));
}

}  // namespace askscenes
