#include "Support/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrder)
{
    std::vector<int> order;  // touched only by the worker, read after sync
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    SerialQueue queue("test.fifo");
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[std::size_t(i)], i);
    }
}

TEST(SerialQueue, AwaitedResultRunsOnWorkerAndResumesOnMainThread)
{
    SerialQueue queue("test.await");
    QThread* mainThread = QThread::currentThread();
    QThread* workerThread = nullptr;
    QThread* resumedOn = nullptr;

    auto task = [&]() -> QCoro::Task<int> {
        const int value = co_await queue.submit([&] {
            workerThread = QThread::currentThread();
            return 41;
        });
        resumedOn = QThread::currentThread();
        co_return value + 1;
    };
    EXPECT_EQ(QCoro::waitFor(task()), 42);
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resumedOn, mainThread);
}

TEST(SerialQueue, FailuresReachTheCaller)
{
    SerialQueue queue("test.failure");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("disk full"); }), std::runtime_error);

    QFuture<void> future = queue.submit([] { throw std::runtime_error("disk full"); });
    EXPECT_THROW(future.waitForFinished(), std::runtime_error);
}

TEST(SerialQueue, SyncFromInsideTheQueueDoesNotDeadlock)
{
    SerialQueue queue("test.reentrant");
    const int value = queue.sync([&] { return queue.sync([] { return 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, DestructionRunsWhatIsAlreadyQueued)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        queue.post([] { QThread::msleep(20); });
        for (int i = 0; i < 10; ++i) {
            queue.post([&] { ran.fetch_add(1); });
        }
    }
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace
