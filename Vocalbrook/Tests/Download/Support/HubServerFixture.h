#pragma once

#include "Environment.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TestFolder.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace hubtest {

// The repository the hub fixtures serve.
inline constexpr const char* kRepo = "BrookInference/demo-coreml";

using loopbackhttp::HttpExchange;
using loopbackhttp::HttpRequestSeen;
using loopbackhttp::LoopbackHttpServer;

// The shared HTTP client reads the proxy variables once; keep a developer's proxy out of the tests.
inline const bool kProxyVariablesCleared = [] {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
    return true;
}();

// Short back-offs so that retries take milliseconds. The stall window stays long enough for a
// busy machine's slow answer not to count as a stall; tests of the watchdog shorten it.
inline vocalbrook::DownloadConfig fastConfig()
{
    vocalbrook::DownloadConfig config;
    config.timeout = 20;
    config.minStallBytes = 1;
    config.stallWindow = 10;
    config.maxConcurrentFiles = 4;
    config.fileAttempts = 4;
    config.fileMinBackoff = 0.01;
    return config;
}

struct TreeEntry {
    std::string type;  // "file" or "directory"
    std::string path;
    std::optional<long long> size;
};

inline std::string treeJson(const std::vector<TreeEntry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json object{{"type", entry.type}, {"path", entry.path}, {"oid", "0"}};
        if (entry.size) object["size"] = *entry.size;
        list.push_back(object);
    }
    return list.dump();
}

inline std::string treeRoute(const std::string& repo, const std::string& revision, const std::string& folder = "")
{
    return "/api/models/" + repo + "/tree/" + revision + (folder.empty() ? "" : "/" + folder);
}

inline std::string resolveRoute(const std::string& repo, const std::string& revision, const std::string& path)
{
    return "/" + repo + "/resolve/" + revision + "/" + path;
}

// Serves `content` as a static server would: ETag, Range with If-Range, 206 with Content-Range.
inline LoopbackHttpServer::Handler fileHandler(std::string content, std::string etag = "\"v1\"")
{
    return [content = std::move(content), etag = std::move(etag)](const HttpRequestSeen& request, HttpExchange& exchange) {
        const auto range = request.header("Range");
        const auto ifRange = request.header("If-Range");
        if (range && range->starts_with("bytes=") && (!ifRange || *ifRange == etag)) {
            std::size_t start = 0;
            const std::string from = range->substr(6, range->find('-') - 6);
            std::from_chars(from.data(), from.data() + from.size(), start);
            if (start >= content.size()) {
                exchange.respond(416, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, "");
                return;
            }
            exchange.respond(206,
                             {{"ETag", etag},
                              {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) +
                                                    "/" + std::to_string(content.size())}},
                             std::string_view(content).substr(start));
            return;
        }
        exchange.respond(200, {{"ETag", etag}, {"Content-Type", "application/octet-stream"}}, content);
    };
}

// Sends the head announcing the whole file, then only `sent` bytes, then closes: a cut connection.
inline LoopbackHttpServer::Handler truncatedHandler(std::string content, std::size_t sent,
                                                    std::vector<std::pair<std::string, std::string>> headers = {
                                                        {"ETag", "\"v1\""}})
{
    return [content = std::move(content), sent, headers = std::move(headers)](const HttpRequestSeen&,
                                                                              HttpExchange& exchange) {
        exchange.sendHead(200, headers, content.size());
        exchange.send(std::string_view(content).substr(0, sent));
    };
}

inline LoopbackHttpServer::Handler statusHandler(int status, std::string body = "",
                                                 std::vector<std::pair<std::string, std::string>> headers = {})
{
    return [status, body = std::move(body), headers = std::move(headers)](const HttpRequestSeen&, HttpExchange& exchange) {
        exchange.respond(status, headers, body);
    };
}

// Every test talks to its own loopback server through the registry's base address, with no token
// and offline mode off, and leaves the process-wide settings as it found them.
class HubServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vocalbrook::ModelRegistry::setBaseURL(server.origin());
        vocalbrook::HFClient::setOfflineMode(false);
        environment.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    }
    void TearDown() override
    {
        vocalbrook::HFClient::setOfflineMode(false);
        vocalbrook::ModelRegistry::resetBaseURL();
        vocalbrook::ModelRegistry::setRevisionOverrides({});
    }

    ScopedEnvironment environment;
    LogCapture logs;
    TestFolder folder;
    LoopbackHttpServer server;
};

}  // namespace hubtest
