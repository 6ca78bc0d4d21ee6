#pragma once

// A stand-in of the application's API (a small Python HTTP server that records every request),
// so paths, query order, headers and bodies are checked on the wire.
#include "AppAPIClient.h"

#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakeapi {

using nlohmann::json;

template <class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

const std::string token = std::string(64, 'f');

class FakeAPI : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 0;
        if (!QCoreApplication::instance()) {
            application = std::make_unique<QCoreApplication>(argc, nullptr);
        }
        session.setProxy(QNetworkProxy::NoProxy);
        reply("*", 404, "");
        server.start("/usr/bin/python3", {FAKE_API_SERVER, "0", QString::fromStdString((folder / "replies.json").string())});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return readLine().has_value() || !pending.empty(); }, 10000));
        const std::string first = pending.front();
        pending.erase(pending.begin());
        ASSERT_TRUE(first.starts_with("PORT "));
        port = std::stoi(first.substr(5));
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished();
    }

    // The answer the stand-in gives to "METHOD target" ("*" for any other).
    void reply(const std::string& key, int status, const std::string& body, const std::string& mode = {})
    {
        json entry = {{"status", status}, {"body", body}};
        if (!mode.empty()) {
            entry["mode"] = mode;
        }
        replies[key] = entry;
        std::ofstream(folder / "replies.json") << replies.dump();
    }

    std::optional<std::string> readLine()
    {
        buffered += server.readAllStandardOutput();
        const auto end = buffered.indexOf('\n');
        if (end < 0) {
            return std::nullopt;
        }
        pending.push_back(buffered.left(end).toStdString());
        buffered.remove(0, end + 1);
        return pending.back();
    }

    // The request the stand-in received last.
    json lastRequest(int waitMilliseconds = 3000)
    {
        (void)QTest::qWaitFor([&] {
            while (readLine()) {
            }
            return !pending.empty();
        }, waitMilliseconds);
        if (pending.empty()) {
            return nullptr;
        }
        json last = json::parse(pending.back());
        pending.clear();
        return last;
    }

    AppAPIClient client(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return AppAPIClient(QUrl(QString("http://127.0.0.1:%1").arg(port)), token, session, timeout);
    }

    std::unique_ptr<QCoreApplication> application;
    TemporaryFolder folder;
    QProcess server;
    QByteArray buffered;
    std::vector<std::string> pending;
    json replies = json::object();
    int port = 0;
    QNetworkAccessManager session;
};

}  // namespace fakeapi
