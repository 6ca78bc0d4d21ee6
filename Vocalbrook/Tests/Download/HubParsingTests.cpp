#include "Support/Environment.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/HFTreeLister.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/UrlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

using namespace vocalbrook;

namespace {

HttpResponse withHeader(const std::string& name, const std::string& value)
{
    HttpResponse response;
    response.statusCode = 200;
    response.headers.add(name, value);
    return response;
}

std::string httpDate(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace

TEST(HFClient, NextPageComesFromTheRelNextLink)
{
    struct Case {
        const char* label;
        std::optional<std::string> header;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"no header", std::nullopt, std::nullopt},
        {"previous then next, upper case and quoted",
         R"(<https://h.example/p1>; rel="prev", <https://h.example/p3?cursor=Ab>; REL="NEXT")",
         "https://h.example/p3?cursor=Ab"},
        {"only previous", R"(<https://h.example/p1>; rel="prev")", std::nullopt},
        {"next is not an address", R"(<not an address>; rel="next")", std::nullopt},
        {"two words", R"(<https://h.example/n>; rel="next last")", "https://h.example/n"},
        {"no closing bracket", R"(<https://h.example/n; rel="next")", std::nullopt},
        {"trailing comma", R"(<https://h.example/p1>; rel="prev",)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpResponse response = c.header ? withHeader("Link", *c.header) : HttpResponse{};
        EXPECT_EQ(HFClient::nextPageURL(response), c.next);
    }
}

TEST(HFClient, HtmlIsToldFromJson)
{
    struct Case {
        const char* label;
        std::string body;
        bool html;
        std::optional<std::string> jsonRefusalSnippet;  // absent: the JSON check passes
    };
    const std::string longPage = "<div>" + std::string(200, 'x');
    const Case cases[] = {
        {"blanks and an upper-case doctype", " \n\t<!DOCTYPE HTML><html></html>", true, "<!DOCTYPE HTML><html></html>"},
        {"html element", "<html><body>Too many requests</body></html>", true,
         "<html><body>Too many requests</body></html>"},
        {"xml", "<?xml version=\"1.0\"?><Error/>", true, "<?xml version=\"1.0\"?><Error/>"},
        {"json", R"([{"type":"file","path":"a"}])", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"other markup: first 100 characters", longPage, false, longPage.substr(0, 100)},
        {"invalid UTF-8 that is not HTML", "\xff\xfe[1]", false, std::nullopt},
        {"invalid UTF-8 HTML: empty snippet", "<html>\xff", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(HFClient::looksLikeHTML(c.body), c.html);
        const auto checked = HFClient::validateJSONResponse(c.body, "sub");
        if (c.jsonRefusalSnippet) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), DownloadError::htmlErrorResponse("sub", *c.jsonRefusalSnippet));
        } else {
            EXPECT_TRUE(checked);
        }
    }
}

TEST(HFClient, RetryAfterReadsSecondsOrAnHttpDate)
{
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* label;
        std::string value;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"whole seconds", "120", 120.0},
        {"fraction", "1.5", 1.5},
        {"negative", "-5", 0.0},
        {"date a minute ahead", httpDate(now + std::chrono::seconds(60)), 60.0},
        {"date in the past", httpDate(now - std::chrono::hours(1)), 0.0},
        {"unreadable", "soon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto seconds = HFClient::retryAfter(withHeader("Retry-After", c.value), now);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1.0);
        }
    }
    EXPECT_EQ(HFClient::retryAfter(HttpResponse{}), std::nullopt);
}

TEST(HFClient, TokenIsTheFirstVariableThatHoldsText)
{
    struct Case {
        const char* label;
        std::optional<std::string> hfToken, hubToken, apiToken;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"first wins", "a", "b", "c", "a"},
        {"third alone", std::nullopt, std::nullopt, "c", "c"},
        // An empty HF_TOKEN must not hide the real token of the next variable.
        {"empty does not override", "", "b", std::nullopt, "b"},
        {"all empty", "", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hubtest::ScopedEnvironment environment;
        const auto apply = [&environment](const char* name, const std::optional<std::string>& value) {
            if (value) {
                environment.set(name, *value);
            } else {
                environment.unset(name);
            }
        };
        apply("HF_TOKEN", c.hfToken);
        apply("HUGGING_FACE_HUB_TOKEN", c.hubToken);
        apply("HUGGINGFACEHUB_API_TOKEN", c.apiToken);
        EXPECT_EQ(HFClient::huggingFaceToken(), c.token);
    }
}

TEST(HFClient, TokenGoesOnlyToTheHubOverHttpsOrLoopback)
{
    struct Case {
        std::string base;
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co", "https://huggingface.co/api/models/a/b/tree/main", true},
        {"https://huggingface.co", "https://huggingface.co:443/x", true},
        {"https://huggingface.co", "http://huggingface.co/x", false},
        {"https://huggingface.co", "https://cdn-lfs.huggingface.co/x", false},
        {"https://huggingface.co", "https://huggingface.co:8443/x", false},
        {"https://huggingface.co", "https://evil.example/?to=huggingface.co", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:9090/x", false},
        {"http://[::1]:8080", "http://[::1]:8080/x", true},
        {"http://2130706433:8080", "http://2130706433:8080/x", true},  // 127.0.0.1 spelt as one number
        {"http://0x7f.1:8080", "http://0x7f.1:8080/x", true},
        {"http://0127.0.0.1:8080", "http://0127.0.0.1:8080/x", false},  // octal: 87.0.0.1
        {"http://127.example.com:8080", "http://127.example.com:8080/x", false},  // a name, not an address
        {"http://mirror.example", "http://mirror.example/x", false},  // plain http off the machine
        {"https://mirror.example", "https://mirror.example/x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ModelRegistry::setBaseURL(c.base);
        EXPECT_EQ(HFClient::mayCarryToken(c.address), c.allowed);
    }
    ModelRegistry::resetBaseURL();
}

TEST(HFClient, AnExplicitRequestLiftsOfflineModeOnItsOwnThreadOnly)
{
    using vocalbrook::HFClient;
    HFClient::setOfflineMode(true);
    {
        const HFClient::ExplicitRequest outer;
        EXPECT_FALSE(HFClient::offlineMode());
        {
            const HFClient::ExplicitRequest inner;
            EXPECT_FALSE(HFClient::offlineMode());
        }
        EXPECT_FALSE(HFClient::offlineMode());  // the inner scope leaves the outer one in force
        bool otherThread = false;
        std::thread([&otherThread] { otherThread = HFClient::offlineMode(); }).join();
        EXPECT_TRUE(otherThread);
    }
    EXPECT_TRUE(HFClient::offlineMode());
    HFClient::setOfflineMode(false);
    {
        const HFClient::ExplicitRequest asked;
        EXPECT_FALSE(HFClient::offlineMode());
    }
    EXPECT_FALSE(HFClient::offlineMode());
}

TEST(HFTreeLister, ListedPathsMustStayInsideTheRepository)
{
    struct Case {
        const char* path;
        bool confined;
    };
    const Case cases[] = {
        {"a", true},          {"a/b.mlmodelc/weights/weight.bin", true},
        {"", false},          {"/etc/passwd", false},
        {"../x", false},      {"a/../../x", false},
        {"a/./b", false},     {"a//b", false},
        {"a/", false},        {"..", false},
        {"a..b/c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isConfinedRelativePath(c.path), c.confined) << c.path;
    }
}

namespace {

// Pages as a hub or mirror could answer them, for any folder: the folder ("" for the root) → its listing.
HFTreeLister::FetchPage answering(std::function<std::string(const std::string& folder)> listing)
{
    return [listing](const std::string& pageURL) -> std::expected<BufferedResponse, DownloadError> {
        const std::string marker = "/tree/main";
        std::string folder = pageURL.substr(pageURL.find(marker) + marker.size());
        if (!folder.empty()) folder.erase(0, 1);
        BufferedResponse answer;
        answer.response.statusCode = 200;
        answer.body = listing(folder);
        return answer;
    };
}

std::string entry(const std::string& type, const std::string& path)
{
    return R"([{"type":")" + type + R"(","path":")" + path + R"("}])";
}

int depthOf(const std::string& folder)
{
    return folder.empty() ? 0 : 1 + static_cast<int>(std::count(folder.begin(), folder.end(), '/'));
}

// A chain of folders "d/d/…" `levels` deep below the root, with one file at the bottom.
std::string chain(const std::string& folder, int levels)
{
    if (depthOf(folder) == levels) return entry("file", folder + "/x.bin");
    return entry("directory", folder.empty() ? "d" : folder + "/d");
}

}  // namespace

// Found by fuzzing: a listing that names a folder inside itself ran the call stack out.
TEST(HFTreeLister, AListingMustNestBelowEachFolderAndEndInSixtyFourLevels)
{
    struct Case {
        const char* label;
        std::function<std::string(const std::string&)> listing;
        std::optional<std::vector<RemoteFile>> files;  // absent: an invalid response
    };
    const std::string bottom = [] {
        std::string path = "d";
        for (int level = 1; level < 63; ++level) path += "/d";
        return path + "/x.bin";
    }();
    const Case cases[] = {
        {"a folder that lists itself",
         [](const std::string& folder) { return entry("directory", folder.empty() ? "loop" : folder); }, std::nullopt},
        {"a folder that lists a sibling",
         [](const std::string& folder) { return entry("directory", folder == "a" ? "b" : "a"); }, std::nullopt},
        {"a file outside its folder",
         [](const std::string& folder) { return folder.empty() ? entry("directory", "a") : entry("file", "b.bin"); },
         std::nullopt},
        {"63 folders deep", [](const std::string& folder) { return chain(folder, 63); },
         std::vector<RemoteFile>{{bottom, -1}}},
        {"64 folders deep", [](const std::string& folder) { return chain(folder, 64); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto files = HFTreeLister::listTree(
            "BrookInference/demo-coreml", "main", "", [](const std::string&, bool) { return true; },
            answering(c.listing));
        if (c.files) {
            ASSERT_TRUE(files) << files.error();
            EXPECT_EQ(*files, *c.files);
        } else {
            ASSERT_FALSE(files);
            EXPECT_EQ(files.error().kind, DownloadError::Kind::invalidResponse);
        }
    }
}

TEST(ModelHub, IncludeRuleKeepsWhatThePatternsName)
{
    struct Case {
        const char* label;
        std::optional<std::string> subPath;
        std::vector<std::string> patterns;
        std::string path;
        bool isDirectory;
        bool kept;
    };
    const std::vector<std::string> root{"Encoder.mlmodelc/", "vocab.json/", "encoder/encoder_int8.mlmodelc/"};
    const std::vector<std::string> sub{"160ms/streaming_encoder.mlmodelc/", "160ms/vocab.json/"};
    const Case cases[] = {
        {"named compiled folder", std::nullopt, root, "Encoder.mlmodelc", true, true},
        {"file inside it", std::nullopt, root, "Encoder.mlmodelc/weights/weight.bin", false, true},
        {"unnamed compiled folder", std::nullopt, root, "Decoder.mlmodelc", true, false},
        {"folder leading to a pattern", std::nullopt, root, "encoder", true, true},
        {"unrelated folder", std::nullopt, root, "extras", true, false},
        {"plain file named by its pattern", std::nullopt, root, "vocab.json", false, true},
        {"other json comes along", std::nullopt, root, "config.json", false, true},
        {"txt at the root comes along", std::nullopt, root, "notes.txt", false, true},
        {"bin at the root does not", std::nullopt, root, "weights.bin", false, false},
        {"no patterns keeps everything", std::nullopt, {}, "anything/else.bin", false, true},
        {"sub-path folder itself", "160ms", sub, "160ms", true, true},
        {"folder under the sub-path", "160ms", sub, "160ms/extra", true, true},
        {"named compiled folder under sub-path", "160ms", sub, "160ms/streaming_encoder.mlmodelc", true, true},
        {"unnamed compiled folder under sub-path", "160ms", sub, "160ms/decoder.mlmodelc", true, false},
        {"file of an unnamed compiled folder", "160ms", sub, "160ms/decoder.mlmodelc/model.bin", false, false},
        {"file outside the sub-path", "160ms", sub, "320ms/vocab.json", false, false},
        {"bin under the sub-path", "160ms", sub, "160ms/extra/table.bin", false, true},
        {"model under the sub-path", "160ms", sub, "160ms/tokenizer.model", false, true},
        {"txt under the sub-path", "160ms", sub, "160ms/readme.txt", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto subPath = c.subPath ? std::optional<std::string_view>(*c.subPath) : std::nullopt;
        EXPECT_EQ(ModelHub::repoIncludeRule(subPath, c.patterns)(c.path, c.isDirectory), c.kept);
    }
}
