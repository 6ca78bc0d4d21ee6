// The transfer gate: two slots, one per file, foreground first, cancellation leaves at once.
#include "Offload/Engine/AudioTransferQueue.h"

#include "EventLoopWait.h"
#include "Support/SingleFlight.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An operation that runs until the test lets it finish, noting when it started.
struct Gate {
    TaskCompletion opened;
    bool fail = false;
};

struct Harness {
    AudioTransferQueue queue;
    std::vector<std::string> started;
    std::vector<std::string> finished;
    std::map<std::string, std::shared_ptr<Gate>> gates;
    std::vector<QCoro::Task<>> tasks;

    // `name` names the request; `key` the file.
    void request(const std::string& name, const std::string& key, bool foreground, CancellationToken cancel = {})
    {
        auto gate = std::make_shared<Gate>();
        gates[name] = gate;
        tasks.push_back(runOne(name, key, foreground, cancel, gate));
    }

    QCoro::Task<> runOne(std::string name, std::string key, bool foreground, CancellationToken cancel,
                         std::shared_ptr<Gate> gate)
    {
        auto* self = this;
        // The operation is a plain lambda giving a task, and every task is named before it is awaited.
        auto operation = [self, name, gate]() { return self->operate(name, gate); };
        auto running = queue.run(QString::fromStdString(key), foreground, cancel, std::move(operation));
        const auto result = co_await std::move(running);
        finished.push_back(name + (result ? (*result ? ":ok" : ":failed") : ":cancelled"));
    }

    QCoro::Task<bool> operate(std::string name, std::shared_ptr<Gate> gate)
    {
        started.push_back(name);
        co_await gate->opened.wait();
        co_return !gate->fail;
    }

    void settle()
    {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    void finish(const std::string& name, bool fail = false)
    {
        gates.at(name)->fail = fail;
        gates.at(name)->opened.finish();
        ASSERT_TRUE(waitUntil([&] {
            return std::ranges::any_of(finished, [&](const std::string& f) { return f.starts_with(name + ":"); });
        }));
        settle();
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(TransferQueue, TwoSlotsAndOneRequestPerFile)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, bool>> requests;  // name, key, foreground
        Names startedAtOnce;
        std::string finish;  // which one ends first
        Names startedAfter;
    };
    const Case cases[] = {
        {"three keys: two run, the third on a freed slot",
         {{"a", "/r/1", false}, {"b", "/r/2", false}, {"c", "/r/3", false}},
         {"a", "b"},
         "b",
         {"a", "b", "c"}},
        {"one key waits for itself though a slot is free",
         {{"a", "/r/1", false}, {"b", "/r/1", false}},
         {"a"},
         "a",
         {"a", "b"}},
        {"a foreground request overtakes older background ones",
         {{"a", "/r/1", false}, {"b", "/r/2", false}, {"c", "/r/3", false}, {"d", "/r/4", true}},
         {"a", "b"},
         "a",
         {"a", "b", "d"}},
        {"a foreground request on a busy file holds back no older request",
         {{"a", "/r/1", false}, {"b", "/r/2", false}, {"c", "/r/3", false}, {"d", "/r/1", true}},
         {"a", "b"},
         "b",
         {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const auto& [name, key, foreground] : c.requests) h.request(name, key, foreground);
        h.settle();
        EXPECT_EQ(h.started, c.startedAtOnce);
        EXPECT_LE(h.queue.activeKeys().size(), AudioTransferQueue::slots);
        h.finish(c.finish);
        EXPECT_EQ(h.started, c.startedAfter);
        for (const auto& [name, key, foreground] : c.requests) {
            if (!std::ranges::any_of(h.finished, [&](const auto& f) { return f.starts_with(name + ":"); })) {
                h.finish(name);
            }
        }
        EXPECT_TRUE(h.queue.activeKeys().empty());
        EXPECT_EQ(h.queue.waitingCount(), 0u);
    }
}

TEST(TransferQueue, CancellingAWaiterLeavesAtOnceAndKeepsTheOthersInOrder)
{
    Harness h;
    CancellationToken cancelC;
    h.request("a", "/r/1", false);
    h.request("b", "/r/2", false);
    h.request("c", "/r/3", false, cancelC);
    h.request("d", "/r/4", false);
    h.request("e", "/r/5", false);
    h.settle();
    cancelC.cancel();
    ASSERT_TRUE(waitUntil([&] { return h.queue.waitingCount() == 2; }));
    EXPECT_EQ(h.finished, (Names {"c:cancelled"}));  // without a slot coming free
    h.finish("a");
    h.finish("b");
    EXPECT_EQ(h.started, (Names {"a", "b", "d", "e"}));
    h.finish("d");
    h.finish("e");
}

TEST(TransferQueue, AnAlreadyCancelledRequestNeverQueuesNorRuns)
{
    Harness h;
    CancellationToken cancel;
    cancel.cancel();
    h.request("a", "/r/1", true, cancel);
    EXPECT_EQ(h.queue.waitingCount(), 0u);
    h.settle();
    EXPECT_TRUE(h.started.empty());
    EXPECT_EQ(h.finished, (Names {"a:cancelled"}));
    EXPECT_TRUE(h.queue.activeKeys().empty());
}

TEST(TransferQueue, AFailedOperationFreesItsSlot)
{
    Harness h;
    h.request("a", "/r/1", false);
    h.request("b", "/r/2", false);
    h.request("c", "/r/3", false);
    h.settle();
    h.finish("a", true);
    EXPECT_EQ(h.finished, (Names {"a:failed"}));
    EXPECT_EQ(h.started, (Names {"a", "b", "c"}));
    h.finish("b");
    h.finish("c");
}

TEST(TransferQueue, CancelledBetweenGrantAndStartGivesTheSlotBack)
{
    Harness h;
    CancellationToken cancel;
    h.request("a", "/r/1", false);
    h.request("b", "/r/2", false, cancel);
    // Granted in the same turn, cancelled before its queued resumption runs.
    cancel.cancel();
    h.settle();
    EXPECT_EQ(h.started, (Names {"a"}));
    EXPECT_EQ(h.queue.activeKeys(), (std::set<QString> {"/r/1"}));
    h.finish("a");
}
