#include "Support/HubServerFixture.h"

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
using hubtest::writeFile;

namespace {

using hubtest::kRepo;

class FileDownload : public hubtest::HubServerTest {
protected:
    fs::path destination(const std::string& path = "Encoder.mlmodelc/weights/weight.bin") const
    {
        return folder / "Models/demo" / path;
    }
    fs::path partial(const std::string& path = "Encoder.mlmodelc/weights/weight.bin") const
    {
        return FileDownloader::partialFileFor(destination(path));
    }
    std::string route(const std::string& path = "Encoder.mlmodelc/weights/weight.bin") const
    {
        return resolveRoute(kRepo, "main", path);
    }
    std::expected<FileDownloader::Outcome, DownloadError> ensure(std::int64_t size,
                                                                 const std::string& path = "Encoder.mlmodelc/weights/weight.bin",
                                                                 ByteCallback onBytes = {}, std::stop_token stop = {},
                                                                 const DownloadConfig& config = hubtest::fastConfig())
    {
        return FileDownloader::ensure(RemoteFile{path, size}, kRepo, destination(path), "main", folder / "Models",
                                      config, std::nullopt, onBytes, stop);
    }
    std::vector<hubtest::HttpRequestSeen> fileRequests() const { return server.requestsTo(route()); }

    const std::string content = patternBytes(100);
};

}  // namespace

TEST_F(FileDownload, DownloadsIntoPlaceThroughAPartialFile)
{
    server.route(route(), hubtest::fileHandler(content));
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto outcome = ensure(100, "Encoder.mlmodelc/weights/weight.bin",
                                [&progress](std::int64_t bytes, std::int64_t total) { progress.emplace_back(bytes, total); });
    ASSERT_EQ(outcome, FileDownloader::Outcome::downloaded) << outcome.error();
    EXPECT_EQ(readFile(destination()), content);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(FileDownloader::validatorFileFor(partial())));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{100, 100}));

    // Present now: no second request, whatever the file holds.
    writeFile(destination(), "");
    EXPECT_EQ(ensure(100), FileDownloader::Outcome::alreadyPresent);
    EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(FileDownload, ResumesACutTransferWithRangeAndIfRange)
{
    server.sequence(route(), {hubtest::truncatedHandler(content, 40), hubtest::fileHandler(content)});
    std::vector<std::int64_t> totals;
    const auto outcome = ensure(100, "Encoder.mlmodelc/weights/weight.bin",
                                [&totals](std::int64_t, std::int64_t total) { totals.push_back(total); });
    ASSERT_EQ(outcome, FileDownloader::Outcome::downloaded) << outcome.error();
    EXPECT_EQ(readFile(destination()), content);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    EXPECT_EQ(requests[1].header("Range"), "bytes=40-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    EXPECT_EQ(totals.back(), 100);  // from Content-Range
    EXPECT_TRUE(logs.contains("Resuming Encoder.mlmodelc/weights/weight.bin from byte 40 (attempt 2)"));
    EXPECT_EQ(logs.matching("Download attempt 1 for Encoder.mlmodelc/weights/weight.bin failed: The network connection "
                            "was lost.")
                  .size(),
              1u);
}

TEST_F(FileDownload, PartialFilesFromAnEarlierRunDecideWhereToStart)
{
    struct Case {
        const char* label;
        std::optional<std::string> partialBytes;
        std::optional<std::string> validator;
        std::optional<std::string> expectedRange;  // of the first request; absent: from byte 0
        int requests;
    };
    const std::string head = content.substr(0, 40);
    const Case cases[] = {
        {"partial with validator resumes", head, "\"v1\"", "bytes=40-", 1},
        {"partial without validator starts over", head, std::nullopt, std::nullopt, 1},
        {"empty validator starts over", head, "  \n", std::nullopt, 1},
        {"changed on the server: a full answer rewrites the file", std::string(40, '#'), "\"old\"", "bytes=40-", 1},
        {"complete partial needs no request", content, "\"v1\"", std::nullopt, 0},
        {"complete-looking HTML partial is thrown away", "<!doctype html>" + std::string(85, ' '), "\"v1\"",
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.clearRequests();
        server.route(route(), hubtest::fileHandler(content));
        fs::remove_all(folder / "Models");
        if (c.partialBytes) writeFile(partial(), *c.partialBytes);
        if (c.validator) writeFile(FileDownloader::validatorFileFor(partial()), *c.validator);
        int progressCalls = 0;
        const auto outcome = ensure(100, "Encoder.mlmodelc/weights/weight.bin",
                                    [&progressCalls](std::int64_t, std::int64_t) { ++progressCalls; });
        ASSERT_EQ(outcome, FileDownloader::Outcome::downloaded) << outcome.error();
        EXPECT_EQ(readFile(destination()), content);
        const auto requests = fileRequests();
        ASSERT_EQ(static_cast<int>(requests.size()), c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(requests[0].header("Range"), c.expectedRange);
        } else {
            EXPECT_EQ(progressCalls, 0);
        }
    }
}

TEST_F(FileDownload, RejectedRangeStartsAgainFromZero)
{
    writeFile(partial(), content.substr(0, 40));
    writeFile(FileDownloader::validatorFileFor(partial()), "\"v1\"");
    server.sequence(route(), {hubtest::statusHandler(416, "", {{"Content-Range", "bytes */100"}}),
                              hubtest::fileHandler(content)});
    ASSERT_EQ(ensure(100), FileDownloader::Outcome::downloaded);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=40-");
    EXPECT_EQ(requests[1].header("Range"), std::nullopt);
    EXPECT_EQ(readFile(destination()), content);
}

TEST_F(FileDownload, ValidatorFallsBackToLastModifiedAndIsDroppedWhenMissing)
{
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> ifRange;  // of the second request; absent: no range at all
    };
    const Case cases[] = {
        {"weak ETag: Last-Modified is used", {{"ETag", "W/\"weak\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"no validator: start over", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.clearRequests();
        fs::remove_all(folder / "Models");
        server.sequence(route(), {hubtest::truncatedHandler(content, 30, c.headers), hubtest::fileHandler(content)});
        ASSERT_EQ(ensure(100), FileDownloader::Outcome::downloaded);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("If-Range"), c.ifRange);
        EXPECT_EQ(requests[1].header("Range").has_value(), c.ifRange.has_value());
    }
}

TEST_F(FileDownload, StalledTransferIsCancelledAndResumed)
{
    server.sequence(route(), {
        [this](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
            exchange.sendHead(200, {{"ETag", "\"v1\""}}, content.size());
            exchange.send(std::string_view(content).substr(0, 10));
            exchange.pause(60s);  // silence: the watchdog must step in
        },
        hubtest::fileHandler(content),
    });
    // The window also holds for the resumed request, which on a busy machine can take a few
    // tenths of a second to send its first byte: long enough that only the silence counts.
    auto config = hubtest::fastConfig();
    config.stallWindow = 2;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ensure(100, "Encoder.mlmodelc/weights/weight.bin", {}, {}, config), FileDownloader::Outcome::downloaded);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the watchdog ended the silence, not the server";
    EXPECT_EQ(readFile(destination()), content);
    EXPECT_TRUE(logs.contains("Download of Encoder.mlmodelc/weights/weight.bin stalled (<1 bytes in 2s); cancelling for retry."));
    ASSERT_EQ(fileRequests().size(), 2u);
    EXPECT_EQ(fileRequests()[1].header("Range"), "bytes=10-");
}

TEST_F(FileDownload, ServerErrorsAreRetriedClientErrorsAreNot)
{
    server.sequence(route(), {hubtest::statusHandler(500, "oops"), hubtest::statusHandler(502, "oops"),
                              hubtest::fileHandler(content)});
    ASSERT_EQ(ensure(100), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(fileRequests().size(), 3u);
    EXPECT_EQ(logs.matching("Download attempt").size(), 2u);

    server.clearRequests();
    const std::string missing = "missing.bin";
    server.serve(route(missing), 404, R"({"error":"Entry not found"})");
    const auto notFound = ensure(50, missing);
    ASSERT_FALSE(notFound);
    EXPECT_EQ(notFound.error(), DownloadError::downloadFailed(missing, 404));
    EXPECT_EQ(server.requestsTo(route(missing)).size(), 1u);
    EXPECT_FALSE(fs::exists(destination(missing)));
    EXPECT_FALSE(fs::exists(partial(missing)));  // an error body is never written
}

TEST_F(FileDownload, RateLimitWaitsAsTheServerAsks)
{
    server.sequence(route(), {hubtest::statusHandler(429, "{}", {{"Retry-After", "0.2"}}), hubtest::fileHandler(content)});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ensure(100), FileDownloader::Outcome::downloaded);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_TRUE(logs.contains("Retrying in 0.2s (server Retry-After)."));
}

// An HTML page or a wrong-sized answer never becomes a model file.
TEST_F(FileDownload, ErrorPagesAndWrongSizesAreNeverCached)
{
    struct Case {
        const char* label;
        hubtest::LoopbackHttpServer::Handler handler;
        std::string reason;
    };
    const auto page = "<!DOCTYPE html><html>Service busy</html>" + std::string(60, ' ');
    const Case cases[] = {
        {"text/html", hubtest::statusHandler(200, content, {{"Content-Type", "text/html; charset=utf-8"}}),
         "server returned Content-Type: text/html; charset=utf-8"},
        {"HTML body", hubtest::statusHandler(200, page, {{"Content-Type", "application/octet-stream"}}),
         "response body begins with HTML markup"},
        {"short body", hubtest::statusHandler(200, content.substr(0, 50)), "size mismatch (expected 100 bytes, got 50)"},
        {"empty body", hubtest::statusHandler(200, ""), "empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.clearRequests();
        server.route(route(), c.handler);
        const auto outcome = ensure(100);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), DownloadError::invalidArtifact("Encoder.mlmodelc/weights/weight.bin", c.reason));
        EXPECT_EQ(fileRequests().size(), 4u);  // retried: each attempt starts from byte 0
        for (const auto& request : fileRequests()) EXPECT_EQ(request.header("Range"), std::nullopt);
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_FALSE(fs::exists(partial()));
    }
}

TEST_F(FileDownload, EmptyAndUnsizedFiles)
{
    HFClient::setOfflineMode(true);
    EXPECT_EQ(ensure(0, "empty.txt"), FileDownloader::Outcome::createdEmpty);
    EXPECT_TRUE(fs::exists(destination("empty.txt")));
    EXPECT_EQ(fs::file_size(destination("empty.txt")), 0u);
    HFClient::setOfflineMode(false);

    server.route(route("unsized.bin"), hubtest::fileHandler(content.substr(0, 77)));
    EXPECT_EQ(ensure(-1, "unsized.bin"), FileDownloader::Outcome::downloaded);  // no size check
    EXPECT_EQ(fs::file_size(destination("unsized.bin")), 77u);
    EXPECT_TRUE(server.requestsTo(route("empty.txt")).empty());
}

TEST_F(FileDownload, PathsArePercentEncodedOnTheWireOnly)
{
    const std::string path = "dir/with space \xC3\xA9.bin";
    server.route(resolveRoute(kRepo, "main", "dir/with%20space%20%C3%A9.bin"), hubtest::fileHandler(content));
    ASSERT_EQ(ensure(100, path), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(destination(path)), content);
}

TEST_F(FileDownload, OfflineModeStopsPendingRetries)
{
    server.route(route(), [](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
        HFClient::setOfflineMode(true);
        exchange.respond(500, {}, "down");
    });
    const auto outcome = ensure(100);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), DownloadError::networkDisabled("download(Encoder.mlmodelc/weights/weight.bin)"));
    EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(FileDownload, CancellationEndsTheTransferAndKeepsWhatArrived)
{
    std::stop_source early;
    early.request_stop();
    const auto before = ensure(100, "Encoder.mlmodelc/weights/weight.bin", {}, early.get_token());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, DownloadError::Kind::cancelled);
    EXPECT_TRUE(fileRequests().empty());

    server.route(route(), [this](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
        exchange.sendHead(200, {{"ETag", "\"v1\""}}, content.size());
        exchange.send(std::string_view(content).substr(0, 25));
        exchange.pause(10s);
    });
    std::stop_source stop;
    auto config = hubtest::fastConfig();
    config.minStallBytes = 0;  // no watchdog: only the cancellation ends it
    const auto started = std::chrono::steady_clock::now();
    const auto during = FileDownloader::ensure(
        RemoteFile{"Encoder.mlmodelc/weights/weight.bin", 100}, kRepo, destination(), "main", folder / "Models", config,
        std::nullopt, [&stop](std::int64_t bytes, std::int64_t) {
            if (bytes >= 25) stop.request_stop();
        },
        stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind, DownloadError::Kind::cancelled);
    EXPECT_EQ(readFile(partial()), content.substr(0, 25));  // kept for a later resume
    EXPECT_EQ(readFile(FileDownloader::validatorFileFor(partial())), "\"v1\"");
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(FileDownload, FetchDataRefusesErrorPages)
{
    struct Case {
        const char* label;
        hubtest::LoopbackHttpServer::Handler handler;
        std::optional<DownloadError> error;
    };
    const Case cases[] = {
        {"body", hubtest::statusHandler(200, "{\"ok\":true}"), std::nullopt},
        {"html type", hubtest::statusHandler(200, "x", {{"Content-Type", "TEXT/HTML"}}),
         DownloadError::invalidArtifact("config", "server returned Content-Type: text/html")},
        {"empty", hubtest::statusHandler(200, ""), DownloadError::invalidArtifact("config", "empty file")},
        {"html body", hubtest::statusHandler(200, "<html>x</html>"),
         DownloadError::invalidArtifact("config", "response body begins with HTML markup")},
        {"missing", hubtest::statusHandler(404, "{}"), DownloadError::downloadFailed("config", 404)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.route("/config.json", c.handler);
        const auto body = ModelHub::fetchFile(server.url("/config.json"), "config", 1, 0.01);
        if (c.error) {
            ASSERT_FALSE(body);
            EXPECT_EQ(body.error(), *c.error);
        } else {
            EXPECT_EQ(body, "{\"ok\":true}");
        }
    }
    server.sequence("/flaky.json", {hubtest::statusHandler(503, "{}"), hubtest::statusHandler(200, "[1]")});
    EXPECT_EQ(ModelHub::fetchFile(server.url("/flaky.json"), "flaky", 3, 0.01), "[1]");

    HFClient::setOfflineMode(true);
    EXPECT_EQ(ModelHub::fetchFile(server.url("/config.json"), "config", 3, 0.01).error(),
              DownloadError::networkDisabled("fetchFile(config)"));
    EXPECT_EQ(ModelHub::fetchWithAuth(server.url("/config.json")).error(),
              DownloadError::networkDisabled("fetchWithAuth(" + server.url("/config.json") + ")"));
}

TEST_F(FileDownload, FetchWithAuthReturnsAnyStatus)
{
    server.serve("/nothing", 404, "not here");
    const auto answer = ModelHub::fetchWithAuth(server.url("/nothing"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->response.statusCode, 404);
    EXPECT_EQ(answer->body, "not here");
}

// Proxies come from the two variables only, per scheme, and never from libcurl's own reading of
// the environment.
TEST_F(FileDownload, ProxiesComeOnlyFromTheConfiguration)
{
    hubtest::LoopbackHttpServer proxy;
    proxy.serve("/weights.bin", 200, "through the proxy");
    const std::string remote = "http://models.invalid/weights.bin";

    environment.set("http_proxy", proxy.origin()).unset("https_proxy");
    const auto configured = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(configured);
    const auto viaProxy = FileDownloader::fetchData(remote, "weights", 1, 0.01, SessionConfiguration{configured});
    ASSERT_TRUE(viaProxy) << viaProxy.error();
    EXPECT_EQ(*viaProxy, "through the proxy");
    EXPECT_EQ(proxy.requests().back().target, remote);

    // Without proxies in the configuration the variable must not reach libcurl.
    const auto direct = FileDownloader::fetchData(remote, "weights", 1, 0.01, SessionConfiguration{});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, DownloadError::Kind::transport);
    EXPECT_EQ(direct.error().transportFailure, TransportFailure::cannotFindHost);
    EXPECT_EQ(proxy.requests().size(), 1u);

    // An https proxy does not carry plain http requests.
    const auto httpsOnly = FileDownloader::fetchData(
        remote, "weights", 1, 0.01, SessionConfiguration{ProxySettings{ProxyEndpoint{"127.0.0.1", proxy.port()}, {}}});
    ASSERT_FALSE(httpsOnly);
    EXPECT_EQ(proxy.requests().size(), 1u);
}
