// The conversation: what is asked, remembered, handed on as history and where results land.
#include "AskTestSupport.h"

#include "Ask/AskThread.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace {

using namespace asktest;

// An answering function the test finishes by hand.
struct Answers {
    struct Call {
        std::string question;
        std::vector<AskAnswerer::PriorTurn> history;
        std::optional<std::expected<AskAnswer, AskFailure>> result;
    };
    std::vector<std::shared_ptr<Call>> calls;

    AskThread::Run run()
    {
        return [this](std::string question, std::vector<AskAnswerer::PriorTurn> history)
                   -> QCoro::Task<std::expected<AskAnswer, AskFailure>> {
            auto call = std::make_shared<Call>(Call {question, history, std::nullopt});
            calls.push_back(call);
            while (!call->result) {
                QTimer tick;
                tick.setSingleShot(true);
                tick.start(2);
                co_await qCoro(&tick, &QTimer::timeout);
            }
            co_return *call->result;
        };
    }
    void answer(std::string text) { calls.back()->result = AskAnswer {std::move(text), {}, AskConfidence::confident, 1, "", true}; }
    void fail(AskFailure failure) { calls.back()->result = std::unexpected(std::move(failure)); }
};

void settle(AskThread& thread)
{
    waitUntil([&] { return thread.exchanges().empty() || !thread.exchanges().back().isWaiting(); });
}

TEST(AskThreadTest, DraftsWaitingAndRecentQuestions)
{
    Answers answers;
    AskThread thread(answers.run());
    thread.setDraft(" \n ");
    EXPECT_FALSE(thread.canAsk());
    auto nothing = thread.submit();
    EXPECT_TRUE(thread.exchanges().empty());

    thread.setDraft("  When is the launch?\n");
    auto first = thread.submit();
    ASSERT_EQ(thread.exchanges().size(), 1u);
    EXPECT_EQ(thread.exchanges()[0].question, "When is the launch?");
    EXPECT_EQ(thread.draft(), "");
    thread.setDraft("next");
    EXPECT_FALSE(thread.canAsk()) << "one question in flight";
    auto ignored = thread.submit();
    EXPECT_EQ(thread.draft(), "next") << "the draft stays while waiting";
    EXPECT_EQ(thread.exchanges().size(), 1u);
    answers.answer("March [1].");
    settle(thread);

    for (const char* question : {"when IS the launch?", "b", "c", "d", "e", "f"}) {
        auto asked = thread.ask(question);
        answers.answer("");
        settle(thread);
    }
    EXPECT_EQ(thread.recentQuestions(), (std::vector<std::string> {"f", "e", "d", "c", "b"}));
    EXPECT_EQ(answers.calls[1]->history, (std::vector<AskAnswerer::PriorTurn> {{"When is the launch?", "March [1]."}}))
        << "answers with empty text are no history, the question is never its own";
    EXPECT_TRUE(answers.calls[0]->history.empty());
}

TEST(AskThreadTest, FailuresAndNewThread)
{
    Answers answers;
    AskThread thread(answers.run());
    auto refused = thread.ask("one");
    answers.fail(AskFailure::refused(AskError::notConfigured));
    settle(thread);
    EXPECT_EQ(thread.exchanges()[0].failure, "Ask has no model configured. Open Settings → Ask to choose one.");
    EXPECT_EQ(thread.exchanges()[0].failureKind, AskError::notConfigured);

    auto failed = thread.ask("two");
    answers.fail({"Couldn't reach the embeddings endpoint: refused", std::nullopt});
    settle(thread);
    EXPECT_EQ(thread.exchanges()[1].failureKind, std::nullopt);

    auto late = thread.ask("three");
    thread.clear();
    EXPECT_TRUE(thread.exchanges().empty());
    auto fresh = thread.ask("four");
    ASSERT_EQ(thread.exchanges().size(), 1u);
    answers.calls[2]->result = AskAnswer {"late", {}, AskConfidence::confident, 1, "", true};
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(thread.exchanges()[0].isWaiting()) << "the late answer of a removed exchange is dropped";
    answers.answer("fresh");
    settle(thread);
    EXPECT_EQ(thread.exchanges()[0].answer->text, "fresh");
    EXPECT_EQ(thread.recentQuestions().front(), "four");
}

}  // namespace
