#pragma once

#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

struct ModelRegistryError {
    enum class Kind { invalidURL };
    Kind kind = Kind::invalidURL;
    std::string text;  // the whole address text that failed to parse

    static ModelRegistryError invalidURL(std::string text) { return {Kind::invalidURL, std::move(text)}; }
    std::string userMessage() const;
    friend bool operator==(const ModelRegistryError&, const ModelRegistryError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ModelRegistryError& error);

// One proxy of the HTTP client: host and port only (scheme, user and path of the variable are ignored).
struct ProxyEndpoint {
    std::string host;
    int port = 0;
    friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

// The HTTP client's proxies: `https` carries requests to https addresses, `http` those to http addresses.
struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Where models come from: the hub's base address, repository and revision overrides, the address
// scheme of the hub's endpoints and the proxies of the environment. Process-wide; the application
// writes the overrides at start-up, before any download.
class ModelRegistry {
public:
    ModelRegistry() = delete;

    static constexpr std::string_view publicHubOrigin = "https://huggingface.co";

    // The explicit address when one was set; else REGISTRY_URL, else MODEL_REGISTRY_URL (read on
    // every call, used verbatim); else the public hub.
    static std::string baseURL();
    static void setBaseURL(std::string address);
    // Forgets the explicit address, so the environment counts again. For tests.
    static void resetBaseURL();

    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);
    // Adds or replaces one entry of the revision overrides.
    static void setRevisionOverride(std::string repositoryPath, std::string revision);

    // The longest matching key wins; "A/b" matches "A/b" and "A/b/…", never "A/bc".
    static std::string mapRepoPath(std::string_view path);
    static std::string mapRevision(std::string_view path, std::string_view defaultRevision);

    // <base>/<mapped repo>/resolve/<revision>/<filePath>
    static std::expected<std::string, ModelRegistryError> resolveModel(std::string_view repo, std::string_view filePath,
                                                                       std::string_view revision);
    // <base>/api/models/<mapped repo>/<suffix>
    static std::expected<std::string, ModelRegistryError> apiModels(std::string_view repo, std::string_view suffix);
    // <base>/api/datasets/<repo>/<suffix> (never mapped)
    static std::expected<std::string, ModelRegistryError> apiDatasets(std::string_view repo, std::string_view suffix);
    // <base>/datasets/<repo>/resolve/main/<filePath>
    static std::expected<std::string, ModelRegistryError> resolveDataset(std::string_view repo,
                                                                         std::string_view filePath);
    static std::string resolveDatasetBase(std::string_view repo);

    // From https_proxy and http_proxy only; absent when neither gives a usable proxy.
    static std::optional<ProxySettings> configureProxySettings();
};

}  // namespace vocalbrook
