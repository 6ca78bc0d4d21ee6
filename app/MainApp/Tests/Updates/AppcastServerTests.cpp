// The checker against a signed feed on nginx: which item is offered, channels, a changed byte,
// a recording, and "Update Now" handing the page to xdg-open.
#include "Updates/AppcastUpdater.h"
#include "Updates/UpdateController.h"
#include "Updates/UpdateFeedConfig.h"

#include "EventLoopWait.h"
#include "Support/NginxServer.h"
#include "TemporaryFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using S = UpdateState;

std::string item(const std::string& version, const std::string& extra = "")
{
    return "<item><title>Tallyhollow " + version + "</title><link>https://tallyhollow.com/download/" + version +
        "</link><tally:version>" + version + "</tally:version><tally:shortVersionString>" + version +
        "</tally:shortVersionString>" + extra + "</item>";
}

std::string feed(const std::string& items)
{
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:tally=\"https://tallyhollow.com/xmlns/appcast\"><channel>"
           "<title>Tallyhollow</title>" + items + "</channel></rss>\n";
}

class AppcastServer : public ::testing::Test {
protected:
    void publish(const std::string& text)
    {
        std::ofstream(www.path() / "appcast.xml", std::ios::binary) << text;
        QProcess sign;
        sign.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(TALLYHOLLOW_SIGN_FEED),
                                                        QString::fromStdString((www.path() / "appcast.xml").string())});
        ASSERT_TRUE(sign.waitForFinished(20'000));
        key = sign.readAllStandardOutput().trimmed().toStdString();
        ASSERT_EQ(key.size(), 44u) << sign.readAllStandardError().toStdString();
    }

    std::unique_ptr<UpdateController> host(std::string version)
    {
        AppcastUpdater::Persistence persistence;
        persistence.automaticChecks = [this] { return checks; };
        persistence.setAutomaticChecks = [this](bool on) { checks = on; };
        persistence.lastCheck = [this] { return lastCheck; };
        persistence.setLastCheck = [this](std::chrono::system_clock::time_point at) { lastCheck = at; };
        auto engine = std::make_unique<AppcastUpdater>(QUrl(QString::fromStdString(nginx.origin() + "/appcast.xml")), key,
                                                       std::move(persistence), UpdateFeedConfig::openInBrowser);
        return std::make_unique<UpdateController>(
            std::make_unique<UpdateModel>(UpdateModel::HiddenVersionStore {[] { return std::nullopt; }, [](const std::string&) {}}),
            std::move(engine), std::move(version));
    }

    static bool settled(UpdateController& controller)
    {
        return waitUntil([&] { return controller.model().reported().kind != UpdateState::Kind::checking; }, 15'000);
    }

    TemporaryFolder www;
    hubtest::NginxServer nginx {www.path()};
    std::string key;
    bool checks = true;
    std::optional<std::chrono::system_clock::time_point> lastCheck;
};

TEST_F(AppcastServer, OffersTheNewestOfTheSameMajorInItsChannel)
{
    publish(feed(item("1.10.0") + item("2.0.0") + item("1.9.5") +
                 item("1.10.1-beta.1", "<tally:channel>beta</tally:channel>")));
    auto release = host("1.9.0");
    ASSERT_TRUE(settled(*release));  // the check at launch
    EXPECT_EQ(release->model().reported(), S::available("1.10.0"));
    EXPECT_TRUE(lastCheck);
    auto beta = host("1.10.0-beta.1");
    ASSERT_TRUE(settled(*beta));
    EXPECT_EQ(beta->model().reported(), S::available("1.10.1-beta.1"));
}

TEST_F(AppcastServer, OneChangedByteIsAnError)
{
    const std::string text = feed(item("1.10.0"));
    publish(text);
    std::string changed = text;
    changed[changed.find("1.10.0")] = '2';
    std::ofstream(www.path() / "appcast.xml", std::ios::binary) << changed;
    auto controller = host("1.9.0");
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(controller->model().reported(), S::error());
    EXPECT_FALSE(lastCheck);  // nothing of the feed was taken
}

TEST_F(AppcastServer, RefusedWhileRecordingAndCheckedAfter)
{
    publish(feed(item("1.9.5")));
    checks = false;  // no check at launch
    auto controller = host("1.9.0");
    controller->model().setRecording(true);
    controller->setAutomaticallyChecksForUpdates(true);
    controller->checkNow();
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(controller->model().reported(), S::idle());
    EXPECT_TRUE(nginx.accessLog().empty());
    controller->model().setRecording(false);
    controller->recordingDidEnd();
    ASSERT_TRUE(waitUntil([&] { return controller->model().reported() == S::available("1.9.5"); }, 15'000));
}

TEST_F(AppcastServer, UpdateNowOpensThePageAndKeepsTheOffer)
{
    TemporaryFolder bin;
    const auto opened = bin.path() / "opened";
    std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ":" + path);

    publish(feed(item("1.10.0")));
    auto controller = host("1.9.0");
    ASSERT_TRUE(waitUntil([&] { return controller->model().reported() == S::available("1.10.0"); }, 15'000));
    controller->restart();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(opened); }));
    std::ifstream in(opened);
    std::string page;
    std::getline(in, page);
    EXPECT_EQ(page, "https://tallyhollow.com/download/1.10.0");
    EXPECT_TRUE(waitUntil([&] { return controller->model().reported() == S::available("1.10.0"); }));
    qputenv("PATH", path);
}

TEST(Appcast, FeedParsingAndUrls)
{
    const auto items = Appcast::parse(QByteArray::fromStdString(feed(
        item("1.2.0", "<tally:delta>true</tally:delta>") + item("1.3.0", "<tally:informationalUpdate/>") +
        "<item><tally:version>5</tally:version></item>")));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_TRUE((*items)[0].isDelta);
    EXPECT_TRUE((*items)[1].isInformationOnly);
    EXPECT_FALSE((*items)[2].hasShortVersionString);
    EXPECT_FALSE(Appcast::parse("<html>"));
    EXPECT_TRUE(Appcast::isAcceptableFeedURL(QUrl(QStringLiteral("https://example.com/a.xml"))));
    EXPECT_TRUE(Appcast::isAcceptableFeedURL(QUrl(QStringLiteral("http://127.0.0.1:8080/a.xml"))));
    EXPECT_FALSE(Appcast::isAcceptableFeedURL(QUrl(QStringLiteral("http://example.com/a.xml"))));
}

}  // namespace
