#include "StdioTransport.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// A pipe pair whose ends close with the test.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read = ends[0];
        write = ends[1];
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0) ::close(std::exchange(read, -1));
    }
    void closeWrite()
    {
        if (write >= 0) ::close(std::exchange(write, -1));
    }
};

TEST(StdioTransport, LinesAcrossReadsAndTheEnd)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) {
        application = std::make_unique<QCoreApplication>(argc, nullptr);
    }
    Pipe input;
    Pipe output;
    StdioTransport transport(input.read, output.write);
    std::vector<std::string> lines;
    bool finished = false;
    QObject::connect(&transport, &StdioTransport::lineReceived, [&](const std::string& line) { lines.push_back(line); });
    QObject::connect(&transport, &StdioTransport::finished, [&] { finished = true; });
    transport.connect();
    for (const std::string_view part : {"one\ntw", "o\n\n", "three\r\n", "unterminated"}) {
        ASSERT_EQ(::write(input.write, part.data(), part.size()), ssize_t(part.size()));
        QTest::qWait(20);
    }
    input.closeWrite();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }));
    EXPECT_EQ(lines, (std::vector<std::string> {"one", "two", "three\r"}));
    EXPECT_TRUE(transport.send("answer")) << "lines read before the end are still answered";
}

TEST(StdioTransport, AClosedOutputFailsTheSendWithoutASignal)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) {
        application = std::make_unique<QCoreApplication>(argc, nullptr);
    }
    Pipe input;
    Pipe output;
    StdioTransport transport(input.read, output.write);
    bool finished = false;
    QObject::connect(&transport, &StdioTransport::finished, [&] { finished = true; });
    transport.connect();
    EXPECT_TRUE(transport.send("{}"));
    char received[3] = {};
    EXPECT_EQ(::read(output.read, received, 3), 3);
    EXPECT_EQ(std::string(received, 3), "{}\n");
    output.closeRead();
    EXPECT_FALSE(transport.send("{}"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }));
    input.closeWrite();
}

}  // namespace
