#include "Support/HubServerFixture.h"

#include "Vocalbrook/Shared/Download/HFTreeLister.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"

using namespace vocalbrook;
using hubtest::TreeEntry;
using hubtest::treeJson;
using hubtest::treeRoute;

namespace {

using hubtest::kRepo;

class TreeListing : public hubtest::HubServerTest {
protected:
    std::expected<std::vector<RemoteFile>, DownloadError> list(
        const std::string& startingAt = "",
        HFTreeLister::IncludeRule include = [](const std::string&, bool) { return true; })
    {
        return HFTreeLister::listTree(kRepo, "main", startingAt, include, HFTreeLister::fetch(HFClient::session()));
    }
};

}  // namespace

TEST_F(TreeListing, FollowsPagesAndFoldersInListingOrder)
{
    const std::string root = treeRoute(kRepo, "main");
    server.sequence(root, {
        [&](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
            exchange.respond(200, {{"Link", "<" + server.url(root) + "?cursor=2>; rel=\"next\""}},
                             treeJson({{"file", "a.json", 10}, {"directory", "Encoder.mlmodelc", {}},
                                       {"directory", "skipped", {}}, {"file", "unwanted.bin", 5}}));
        },
        [&](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
            exchange.respond(200, {}, treeJson({{"file", "z.txt", {}}, {"other", "ignored", 1}}) );
        },
    });
    server.serve(treeRoute(kRepo, "main", "Encoder.mlmodelc"), 200,
                 treeJson({{"file", "Encoder.mlmodelc/coremldata.bin", 3}, {"file", "Encoder.mlmodelc/model.onnx", 7}}));

    const auto files = list("", [](const std::string& path, bool isDirectory) {
        return isDirectory ? path != "skipped" : path != "unwanted.bin";
    });
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<RemoteFile>{{"a.json", 10},
                                               {"Encoder.mlmodelc/coremldata.bin", 3},
                                               {"Encoder.mlmodelc/model.onnx", 7},
                                               {"z.txt", -1}}));
    EXPECT_TRUE(server.requestsTo(treeRoute(kRepo, "main", "skipped")).empty());
    ASSERT_EQ(server.requestsTo(root).size(), 2u);
    EXPECT_EQ(server.requestsTo(root)[0].target, root);  // no trailing slash, no query
    EXPECT_EQ(server.requestsTo(root)[1].target, root + "?cursor=2");
}

TEST_F(TreeListing, RepeatedCursorStopsWithTheFilesSoFar)
{
    const std::string folderRoute = treeRoute(kRepo, "main", "a/b");
    server.route(folderRoute, [&](const hubtest::HttpRequestSeen&, hubtest::HttpExchange& exchange) {
        exchange.respond(200, {{"Link", "<" + server.url(folderRoute) + ">; rel=\"next\""}},
                         treeJson({{"file", "a/b/one.json", 1}}));
    });
    const auto files = list("a/b");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<RemoteFile>{{"a/b/one.json", 1}}));
    EXPECT_TRUE(logs.contains("Pagination cursor for a/b repeats " + server.url(folderRoute) +
                              "; stopping after 1 page(s)."));
}

TEST_F(TreeListing, ErrorAnswersBecomeHubErrors)
{
    struct Case {
        const char* label;
        std::string folder;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        DownloadError::Kind kind;
        std::string sentenceFragment;
    };
    const std::string page = "<!DOCTYPE html><html><body>We had to rate limit you</body></html>";
    const Case cases[] = {
        {"429 in a folder", "sub", 429, "{}", {}, DownloadError::Kind::rateLimited,
         "Rate limited while listing files in sub (HTTP 429)"},
        {"503 at the root", "", 503, "{}", {{"Retry-After", "10"}}, DownloadError::Kind::rateLimited,
         "Rate limited while listing files (HTTP 503)"},
        {"404 with a JSON error", "", 404, R"({"error":"Repository not found"})", {}, DownloadError::Kind::invalidResponse,
         "invalid response"},
        {"401 with a JSON error", "", 401, R"({"error":"Invalid credentials"})", {}, DownloadError::Kind::invalidResponse,
         "invalid response"},
        {"HTML page", "sub", 200, page, {{"Content-Type", "text/html"}}, DownloadError::Kind::htmlErrorResponse,
         "for sub (rate limit or server issue): <!DOCTYPE html>"},
        {"HTML 500", "", 500, page, {}, DownloadError::Kind::htmlErrorResponse, "HTML instead of JSON"},
        {"not JSON", "", 200, "tree?", {}, DownloadError::Kind::malformedJSON, "not valid JSON"},
        {"an array of non-objects", "", 200, "[1,2]", {}, DownloadError::Kind::invalidResponse, "invalid response"},
        {"a path that climbs out", "", 200, treeJson({{"file", "../../.bashrc", 4}}), {}, DownloadError::Kind::unsafePath,
         "../../.bashrc"},
        {"an absolute path", "", 200, treeJson({{"directory", "/etc", {}}}), {}, DownloadError::Kind::unsafePath, "/etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.serve(treeRoute(kRepo, "main", c.folder), c.status, c.body, c.headers);
        const auto files = list(c.folder);
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().kind, c.kind);
        EXPECT_NE(files.error().userMessage().find(c.sentenceFragment), std::string::npos) << files.error();
    }
}

TEST_F(TreeListing, OfflineModeRefusesBeforeAnyRequest)
{
    HFClient::setOfflineMode(true);
    const auto files = list("sub");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), DownloadError::networkDisabled("listTree(" + treeRoute(kRepo, "main", "sub") + ")"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TreeListing, FailureInANestedFolderDiscardsEverything)
{
    server.serve(treeRoute(kRepo, "main"), 200, treeJson({{"file", "a.json", 1}, {"directory", "deep", {}}}));
    server.serve(treeRoute(kRepo, "main", "deep"), 429, "{}");
    const auto files = list();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, DownloadError::Kind::rateLimited);
}

// The access token reaches the hub and nothing else.
TEST_F(TreeListing, AccessTokenGoesOnlyToTheHub)
{
    const std::string root = treeRoute(kRepo, "main");
    server.serve(root, 200, "[]");
    environment.set("HF_TOKEN", "").set("HUGGING_FACE_HUB_TOKEN", "hf_real");
    ASSERT_TRUE(list());
    EXPECT_EQ(server.requestsTo(root).back().header("Authorization"), "Bearer hf_real");

    environment.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN");
    ASSERT_TRUE(list());
    EXPECT_EQ(server.requestsTo(root).back().header("Authorization"), std::nullopt);

    // A redirect to the same origin keeps the header; one to another host name drops it.
    environment.set("HF_TOKEN", "hf_secret");
    server.serve("/same", 200, "ok");
    server.serve("/other", 200, "ok");
    server.serve("/hop-same", 302, "", {{"Location", server.url("/same")}});
    server.serve("/hop-other", 302, "", {{"Location", "http://localhost:" + std::to_string(server.port()) + "/other"}});
    ASSERT_TRUE(ModelHub::fetchWithAuth(server.url("/hop-same")));
    ASSERT_TRUE(ModelHub::fetchWithAuth(server.url("/hop-other")));
    EXPECT_EQ(server.requestsTo("/hop-same").back().header("Authorization"), "Bearer hf_secret");
    EXPECT_EQ(server.requestsTo("/same").back().header("Authorization"), "Bearer hf_secret");
    EXPECT_EQ(server.requestsTo("/hop-other").back().header("Authorization"), "Bearer hf_secret");
    ASSERT_EQ(server.requestsTo("/other").size(), 1u);
    EXPECT_EQ(server.requestsTo("/other").back().header("Authorization"), std::nullopt);

    // An address that is not the hub's never gets it, even when asked with authorisation.
    hubtest::LoopbackHttpServer elsewhere;
    elsewhere.serve("/x", 200, "ok");
    ASSERT_TRUE(ModelHub::fetchWithAuth(elsewhere.url("/x")));
    EXPECT_EQ(elsewhere.requestsTo("/x").back().header("Authorization"), std::nullopt);
}
