#include "Support/HubServerFixture.h"

#include "Vocalbrook/Shared/Download/AssetDownloader.h"
#include "Vocalbrook/Shared/Download/FileDownloader.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hubtest::patternBytes;
using hubtest::readFile;
using hubtest::resolveRoute;
using hubtest::treeJson;
using hubtest::treeRoute;
using hubtest::writeFile;

namespace {

constexpr const char* kKokoro = "BrookInference/kokoro-82m-coreml";

class SubdirectoryDownload : public hubtest::HubServerTest {
protected:
    void publish(const std::vector<std::string>& names)
    {
        std::vector<hubtest::TreeEntry> entries;
        for (const auto& name : names) entries.push_back({"file", "voices/" + name, 1000});
        server.serve(treeRoute(kKokoro, "main", "voices"), 200, treeJson(entries));
    }
    std::string route(const std::string& name) const { return resolveRoute(kKokoro, "main", "voices/" + name); }

    // Answers once `expected` requests are in flight together (or after a while), recording the most seen.
    hubtest::LoopbackHttpServer::Handler countingHandler(int expected)
    {
        return [this, expected](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
            const int now = ++m_inFlight;
            for (int seen = m_maxInFlight; now > seen && !m_maxInFlight.compare_exchange_weak(seen, now);) {
            }
            const auto deadline = std::chrono::steady_clock::now() + 300ms;
            while (m_inFlight < expected && std::chrono::steady_clock::now() < deadline) exchange.pause(5ms);
            exchange.respond(200, {{"ETag", "\"v\""}}, patternBytes(1000));
            --m_inFlight;
        };
    }
    std::expected<void, DownloadError> download(int width, ProgressHandler handler = {})
    {
        auto config = hubtest::fastConfig();
        config.maxConcurrentFiles = width;
        config.minStallBytes = 0;  // the counting handler holds requests silent on purpose
        return ModelHub::downloadSubdirectory(Repo::kokoro, "voices", folder / "kokoro",
                                              {.config = config, .progressHandler = handler});
    }

    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_maxInFlight{0};
};

}  // namespace

TEST_F(SubdirectoryDownload, RunsUpToTheConfiguredNumberOfTransfersAtOnce)
{
    struct Case {
        int width;
        int expectedMax;
    };
    const Case cases[] = {{4, 3}, {2, 2}, {0, 1}, {-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        fs::remove_all(folder / "kokoro");
        m_maxInFlight = 0;
        publish({"a.bin", "b.bin", "c.bin"});
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) server.route(route(name), countingHandler(c.expectedMax));
        ASSERT_TRUE(download(c.width));
        EXPECT_EQ(m_maxInFlight.load(), c.expectedMax);
        EXPECT_EQ(readFile(folder / "kokoro/voices/b.bin"), patternBytes(1000));
    }
}

TEST_F(SubdirectoryDownload, FirstFailureCancelsTheOthersAndStartsNoMore)
{
    publish({"a.bin", "b.bin", "c.bin", "d.bin"});
    std::atomic<int> slowStarted{0};
    const auto slow = [&slowStarted](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
        exchange.sendHead(200, {{"ETag", "\"v\""}}, 1000);
        exchange.send(patternBytes(1000).substr(0, 100));
        ++slowStarted;
        exchange.pause(10s);
    };
    // The failure comes only once the client has written the slow files' first bytes: sent is
    // not yet received on a busy machine, and a file with nothing received has nothing to keep.
    const auto partB = FileDownloader::partialFileFor(folder / "kokoro/voices/b.bin");
    const auto partC = FileDownloader::partialFileFor(folder / "kokoro/voices/c.bin");
    const auto received = [](const fs::path& part) {
        std::error_code error;
        return fs::file_size(part, error) >= 100 && !error;
    };
    server.route(route("a.bin"), [&](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        while ((slowStarted < 2 || !received(partB) || !received(partC)) &&
               std::chrono::steady_clock::now() < deadline)
            exchange.pause(5ms);
        exchange.respond(404, {}, "{}");
    });
    server.route(route("b.bin"), slow);
    server.route(route("c.bin"), slow);
    server.serve(route("d.bin"), 200, patternBytes(1000));

    auto config = hubtest::fastConfig();
    config.maxConcurrentFiles = 3;
    config.minStallBytes = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto downloaded =
        ModelHub::downloadSubdirectory(Repo::kokoro, "voices", folder / "kokoro", {.config = config});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), DownloadError::downloadFailed("voices/a.bin", 404));
    EXPECT_TRUE(server.requestsTo(route("d.bin")).empty());
    EXPECT_TRUE(fs::exists(partB));  // kept for a resume
}

TEST_F(SubdirectoryDownload, EmptyFolderFinishesAtOnce)
{
    publish({});
    std::vector<DownloadProgress> progress;
    ASSERT_TRUE(download(4, [&progress](const DownloadProgress& p) { progress.push_back(p); }));
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                       {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(logs.contains("Found 0 files in voices"));
    EXPECT_TRUE(logs.contains("Downloaded voices from kokoro"));
    EXPECT_TRUE(fs::is_directory(folder / "kokoro/voices"));
}

// --- Single assets ------------------------------------------------------------------------------

namespace {

class AssetDownload : public hubtest::HubServerTest {
protected:
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) const
    {
        return {"lexicon", server.url(path), folder / "cache/nested/lexicon.json", skipIfExists, std::move(mode)};
    }
    std::expected<fs::path, AssetDownloader::Error> ensure(const AssetDownloader::Descriptor& d)
    {
        return AssetDownloader::ensure(d, HFClient::session(), logger);
    }
    const AppLogger logger{"AssetTest"};
};

}  // namespace

TEST_F(AssetDownload, WritesTheAssetOnceInEitherMode)
{
    server.serve("/lexicon.json", 200, R"({"a":["ə"]})");
    for (const auto& mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
        fs::remove_all(folder / "cache");
        logs.clear();
        const auto written = ensure(descriptor("/lexicon.json", true, mode));
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, folder / "cache/nested/lexicon.json");
        EXPECT_EQ(readFile(*written), R"({"a":["ə"]})");
        EXPECT_TRUE(logs.contains("Downloading lexicon…"));
        EXPECT_TRUE(logs.contains("Cached lexicon to " + written->string()));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "cache/nested"), fs::directory_iterator()), 1);
    }
    server.clearRequests();
    logs.clear();
    ASSERT_TRUE(ensure(descriptor("/lexicon.json", true, AssetDownloader::TransferMode::data())));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logs.lines().empty());

    for (const auto& mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
        writeFile(folder / "cache/nested/lexicon.json", "stale");
        ASSERT_TRUE(ensure(descriptor("/lexicon.json", false, mode)));
        EXPECT_EQ(readFile(folder / "cache/nested/lexicon.json"), R"({"a":["ə"]})");
    }
}

TEST_F(AssetDownload, StatusOutsideSuccessAndWebPagesLeaveTheDestinationAlone)
{
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<AssetDownloader::Error::Kind> error;
        std::string sentence;
    };
    const Case cases[] = {
        {"404", 404, "{}", {}, AssetDownloader::Error::Kind::invalidResponse,
         "Unexpected response (status 404) while downloading lexicon"},
        {"300", 300, "{}", {}, AssetDownloader::Error::Kind::invalidResponse,
         "Unexpected response (status 300) while downloading lexicon"},
        {"299 is success", 299, "{}", {}, std::nullopt, ""},
        {"a 200 HTML page", 200, "<!doctype html><p>Sign in</p>", {{"Content-Type", "text/plain"}},
         AssetDownloader::Error::Kind::webPage, "Received a web page instead of lexicon; refusing to cache it."},
        {"a 200 declared HTML", 200, "{}", {{"Content-Type", "text/html"}}, AssetDownloader::Error::Kind::webPage, ""},
    };
    for (const auto& c : cases) {
        for (const auto& mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
            SCOPED_TRACE(std::string(c.label) + (mode.kind == AssetDownloader::TransferMode::Kind::data ? " data" : " file"));
            writeFile(folder / "cache/nested/lexicon.json", "previous");
            server.serve("/asset", c.status, c.body, c.headers);
            const auto written = ensure(descriptor("/asset", false, mode));
            if (!c.error) {
                EXPECT_TRUE(written);
                continue;
            }
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind, *c.error);
            if (!c.sentence.empty()) {
                EXPECT_EQ(written.error().userMessage(), c.sentence);
            }
            EXPECT_EQ(readFile(folder / "cache/nested/lexicon.json"), "previous");
            EXPECT_EQ(std::distance(fs::directory_iterator(folder / "cache/nested"), fs::directory_iterator()), 1);
        }
    }
    const auto bytes = AssetDownloader::fetchData(server.url("/missing"), "table", HFClient::session(), logger);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().userMessage(), "Unexpected response (status 404) while downloading table");
}
