#include "Vocalbrook/Shared/Download/HFTreeLister.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/UrlText.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <set>

namespace vocalbrook {

namespace {

const AppLogger& listerLogger()
{
    static const AppLogger listerLogger("HFTreeLister");
    return listerLogger;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RemoteFile& file)
{
    return os << file.path << " (" << file.size << " bytes)";
}

bool isConfinedRelativePath(std::string_view path) noexcept
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

HFTreeLister::FetchPage HFTreeLister::fetch(const HubSession& session, std::stop_token stopToken)
{
    return [configuration = session.configuration(), stopToken](
               const std::string& pageURL) -> std::expected<BufferedResponse, DownloadError> {
        if (HFClient::offlineMode()) {
            const auto parts = url::parse(pageURL);
            return std::unexpected(DownloadError::networkDisabled("listTree(" + (parts ? parts->path : pageURL) + ")"));
        }
        HttpRequest request;
        request.url = pageURL;
        request.timeout = 1800;
        HFClient::authorize(request);
        return performInMemory(request, configuration, stopToken);
    };
}

namespace {

// Far deeper than any model repository; a hub or mirror that lists a folder inside itself
// stops here instead of walking on until memory runs out.
constexpr std::size_t maxFolderDepth = 64;

// One folder being listed: the page in hand and how far its entries have been taken.
struct FolderWalk {
    std::string folder;  // "" for the repository root
    std::set<std::string> requested;
    nlohmann::json entries;
    std::size_t next = 0;
    std::optional<std::string> nextPage;
};

// A listed path lies directly or deeper below the folder that listed it.
bool extends(std::string_view child, std::string_view folder)
{
    return folder.empty() || (child.size() > folder.size() + 1 && child.starts_with(folder) && child[folder.size()] == '/');
}

std::expected<void, DownloadError> loadPage(FolderWalk& walk, const std::string& pageURL,
                                            const HFTreeLister::FetchPage& fetch)
{
    auto page = fetch(pageURL);
    if (!page) return std::unexpected(page.error());

    const int status = page->response.statusCode;
    if (status == 429 || status == 503) {
        const std::string where = walk.folder.empty() ? std::string("listing files") : "listing files in " + walk.folder;
        return std::unexpected(
            DownloadError::rateLimited(status, "Rate limited while " + where + " (HTTP " + std::to_string(status) + ")"));
    }
    if (auto valid = HFClient::validateJSONResponse(page->body, walk.folder); !valid) {
        return std::unexpected(valid.error());
    }

    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(page->body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(DownloadError::malformedJSON(walk.folder, error.what()));
    }
    if (!document.is_array()) return std::unexpected(DownloadError::invalidResponseError());
    for (const auto& entry : document) {
        if (!entry.is_object()) return std::unexpected(DownloadError::invalidResponseError());
    }
    walk.entries = std::move(document);
    walk.next = 0;
    walk.nextPage = HFClient::nextPageURL(page->response);
    return {};
}

}  // namespace

std::expected<std::vector<RemoteFile>, DownloadError> HFTreeLister::listTree(std::string_view repoRemotePath,
                                                                             std::string_view revision,
                                                                             std::string_view startingAt,
                                                                             const IncludeRule& include,
                                                                             const FetchPage& fetch)
{
    // Depth first with an explicit stack: a folder's files come in its place in the listing,
    // and a hostile listing cannot run the call stack out.
    std::vector<FolderWalk> walks;
    const auto openFolder = [&](std::string folder) -> std::expected<void, DownloadError> {
        if (walks.size() >= maxFolderDepth) {
            listerLogger().warning("Listing goes deeper than " + std::to_string(maxFolderDepth) + " folders at " + folder +
                             "; refusing it.");
            return std::unexpected(DownloadError::invalidResponseError());
        }
        std::string treePath = "tree/" + std::string(revision);
        if (!folder.empty()) treePath += "/" + folder;
        auto firstPage = ModelRegistry::apiModels(repoRemotePath, treePath);
        if (!firstPage) return std::unexpected(DownloadError::invalidURLError(firstPage.error().text));
        FolderWalk walk{std::move(folder), {*firstPage}, {}, 0, {}};
        if (auto loaded = loadPage(walk, *firstPage, fetch); !loaded) return loaded;
        walks.push_back(std::move(walk));
        return {};
    };

    std::vector<RemoteFile> files;
    if (auto opened = openFolder(std::string(startingAt)); !opened) return std::unexpected(opened.error());
    while (!walks.empty()) {
        FolderWalk& walk = walks.back();
        if (walk.next < walk.entries.size()) {
            const auto& entry = walk.entries[walk.next++];
            const auto pathField = entry.find("path");
            const auto typeField = entry.find("type");
            if (pathField == entry.end() || typeField == entry.end() || !pathField->is_string() ||
                !typeField->is_string()) {
                continue;
            }
            std::string path = pathField->get<std::string>();
            const std::string type = typeField->get<std::string>();
            if (type != "directory" && type != "file") continue;
            // Listed paths become local paths: one that could leave the repository folder is refused.
            if (!isConfinedRelativePath(path)) return std::unexpected(DownloadError::unsafePathError(path));
            if (!extends(path, walk.folder)) {
                listerLogger().warning("Listing of " + (walk.folder.empty() ? std::string("repo root") : walk.folder) +
                                 " names " + path + ", which is not below it; refusing it.");
                return std::unexpected(DownloadError::invalidResponseError());
            }

            if (type == "directory") {
                if (!include(path, true)) continue;
                // `walk` is not used again in this turn: opening a folder may move the stack.
                if (auto opened = openFolder(std::move(path)); !opened) return std::unexpected(opened.error());
            } else {
                if (!include(path, false)) continue;
                std::int64_t size = -1;
                const auto sizeField = entry.find("size");
                if (sizeField != entry.end() && sizeField->is_number_integer()) size = sizeField->get<std::int64_t>();
                files.push_back(RemoteFile{std::move(path), size});
            }
            continue;
        }

        if (!walk.nextPage) {
            walks.pop_back();
            continue;
        }
        const std::string next = *walk.nextPage;
        if (walk.requested.contains(next)) {
            listerLogger().warning("Pagination cursor for " + (walk.folder.empty() ? std::string("repo root") : walk.folder) +
                             " repeats " + next + "; stopping after " + std::to_string(walk.requested.size()) +
                             " page(s).");
            walks.pop_back();
            continue;
        }
        walk.requested.insert(next);
        if (auto loaded = loadPage(walk, next, fetch); !loaded) return std::unexpected(loaded.error());
    }
    return files;
}

}  // namespace vocalbrook
