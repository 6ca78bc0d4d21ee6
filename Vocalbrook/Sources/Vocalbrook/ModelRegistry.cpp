#include "Vocalbrook/ModelRegistry.h"

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/UrlText.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <vector>

namespace vocalbrook {

namespace {

struct RegistryState {
    std::shared_mutex lock;
    std::optional<std::string> explicitBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

RegistryState& state()
{
    static RegistryState registry;
    return registry;
}

const AppLogger& logger()
{
    static const AppLogger registryLogger("ModelRegistry");
    return registryLogger;
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Keys longest first; a stable sort keeps equal lengths in map order, which cannot matter because
// two different keys of one length never both match a path.
std::vector<std::pair<std::string, std::string>> longestKeysFirst(const std::map<std::string, std::string>& table)
{
    std::vector<std::pair<std::string, std::string>> entries(table.begin(), table.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return entries;
}

bool isKeyOrBelow(std::string_view path, std::string_view key)
{
    if (path == key) return true;
    return path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/';
}

std::expected<std::string, ModelRegistryError> checked(std::string text)
{
    if (!url::isValid(text)) return std::unexpected(ModelRegistryError::invalidURL(std::move(text)));
    return text;
}

std::optional<ProxyEndpoint> parseProxy(std::string_view type, const std::string& value)
{
    const auto parts = url::parse(value);
    if (!parts || parts->host.empty() || !parts->port) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + value);
        return std::nullopt;
    }
    logger().info("Configured " + std::string(type) + " proxy: " + parts->host + ":" + std::to_string(*parts->port));
    return ProxyEndpoint{parts->host, *parts->port};
}

}  // namespace

std::string ModelRegistryError::userMessage() const
{
    switch (kind) {
    case Kind::invalidURL: return "Invalid URL construction: " + text;
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const ModelRegistryError& error)
{
    return os << error.userMessage();
}

std::string ModelRegistry::baseURL()
{
    {
        const std::shared_lock guard(state().lock);
        if (state().explicitBaseURL) return *state().explicitBaseURL;
    }
    if (auto value = environmentValue("REGISTRY_URL")) return *value;
    if (auto value = environmentValue("MODEL_REGISTRY_URL")) return *value;
    return std::string(publicHubOrigin);
}

void ModelRegistry::setBaseURL(std::string address)
{
    const std::unique_lock guard(state().lock);
    state().explicitBaseURL = std::move(address);
}

void ModelRegistry::resetBaseURL()
{
    const std::unique_lock guard(state().lock);
    state().explicitBaseURL.reset();
}

std::map<std::string, std::string> ModelRegistry::repoOverrides()
{
    const std::shared_lock guard(state().lock);
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides)
{
    const std::unique_lock guard(state().lock);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides()
{
    const std::shared_lock guard(state().lock);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides)
{
    const std::unique_lock guard(state().lock);
    state().revisionOverrides = std::move(overrides);
}

void ModelRegistry::setRevisionOverride(std::string repositoryPath, std::string revision)
{
    const std::unique_lock guard(state().lock);
    state().revisionOverrides.insert_or_assign(std::move(repositoryPath), std::move(revision));
}

std::string ModelRegistry::mapRepoPath(std::string_view path)
{
    const auto overrides = repoOverrides();
    if (overrides.empty()) return std::string(path);
    for (const auto& [key, replacement] : longestKeysFirst(overrides)) {
        if (path == key) return replacement;
        if (isKeyOrBelow(path, key)) return replacement + std::string(path.substr(key.size()));
    }
    return std::string(path);
}

std::string ModelRegistry::mapRevision(std::string_view path, std::string_view defaultRevision)
{
    const auto overrides = revisionOverrides();
    if (overrides.empty()) return std::string(defaultRevision);
    for (const auto& [key, revision] : longestKeysFirst(overrides)) {
        if (isKeyOrBelow(path, key)) return revision;
    }
    return std::string(defaultRevision);
}

std::expected<std::string, ModelRegistryError> ModelRegistry::resolveModel(std::string_view repo,
                                                                           std::string_view filePath,
                                                                           std::string_view revision)
{
    return checked(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + std::string(revision) + "/" +
                   std::string(filePath));
}

std::expected<std::string, ModelRegistryError> ModelRegistry::apiModels(std::string_view repo, std::string_view suffix)
{
    return checked(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + std::string(suffix));
}

std::expected<std::string, ModelRegistryError> ModelRegistry::apiDatasets(std::string_view repo,
                                                                          std::string_view suffix)
{
    return checked(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(suffix));
}

std::expected<std::string, ModelRegistryError> ModelRegistry::resolveDataset(std::string_view repo,
                                                                             std::string_view filePath)
{
    return checked(baseURL() + "/datasets/" + std::string(repo) + "/resolve/main/" + std::string(filePath));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view repo)
{
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/main";
}

std::optional<ProxySettings> ModelRegistry::configureProxySettings()
{
    ProxySettings settings;
    if (auto value = environmentValue("https_proxy")) settings.https = parseProxy("HTTPS", *value);
    if (auto value = environmentValue("http_proxy")) settings.http = parseProxy("HTTP", *value);
    if (!settings.https && !settings.http) return std::nullopt;
    return settings;
}

}  // namespace vocalbrook
