// One task in flight: joined while it runs, started afresh after it ends.
#include "Support/SingleFlight.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

TEST(SingleFlight, CallersWhileInFlightShareOneRun)
{
    SingleFlight flight;
    int runs = 0;
    const auto job = [&runs]() -> QCoro::Task<> {
        ++runs;
        QTimer timer;
        timer.start(20);
        co_await timer;
    };
    auto first = flight.run(job);
    auto second = flight.run(job);
    EXPECT_TRUE(flight.isInFlight());
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(flight.isInFlight());
    QCoro::waitFor(flight.run(job));
    EXPECT_EQ(runs, 2);
}
