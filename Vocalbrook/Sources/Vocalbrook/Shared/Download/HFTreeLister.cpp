#include "Vocalbrook/Shared/Download/HFTreeLister.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/UrlText.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <set>

namespace vocalbrook {

namespace {

const AppLogger& logger()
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

std::expected<std::vector<RemoteFile>, DownloadError> HFTreeLister::listTree(std::string_view repoRemotePath,
                                                                             std::string_view revision,
                                                                             std::string_view startingAt,
                                                                             const IncludeRule& include,
                                                                             const FetchPage& fetch)
{
    std::string treePath = "tree/" + std::string(revision);
    if (!startingAt.empty()) treePath += "/" + std::string(startingAt);
    auto firstPage = ModelRegistry::apiModels(repoRemotePath, treePath);
    if (!firstPage) return std::unexpected(DownloadError::invalidURLError(firstPage.error().text));

    std::set<std::string> requested{*firstPage};
    std::vector<RemoteFile> files;
    std::string pageURL = *firstPage;

    while (true) {
        auto page = fetch(pageURL);
        if (!page) return std::unexpected(page.error());

        const int status = page->response.statusCode;
        if (status == 429 || status == 503) {
            const std::string where =
                startingAt.empty() ? std::string("listing files") : "listing files in " + std::string(startingAt);
            return std::unexpected(DownloadError::rateLimited(
                status, "Rate limited while " + where + " (HTTP " + std::to_string(status) + ")"));
        }
        if (auto valid = HFClient::validateJSONResponse(page->body, startingAt); !valid) {
            return std::unexpected(valid.error());
        }

        nlohmann::json document;
        try {
            document = nlohmann::json::parse(page->body);
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected(DownloadError::malformedJSON(std::string(startingAt), error.what()));
        }
        if (!document.is_array()) return std::unexpected(DownloadError::invalidResponseError());
        for (const auto& entry : document) {
            if (!entry.is_object()) return std::unexpected(DownloadError::invalidResponseError());
        }

        for (const auto& entry : document) {
            const auto pathField = entry.find("path");
            const auto typeField = entry.find("type");
            if (pathField == entry.end() || typeField == entry.end() || !pathField->is_string() ||
                !typeField->is_string()) {
                continue;
            }
            const std::string path = pathField->get<std::string>();
            const std::string type = typeField->get<std::string>();
            if (type != "directory" && type != "file") continue;
            // Listed paths become local paths: one that could leave the repository folder is refused.
            if (!isConfinedRelativePath(path)) return std::unexpected(DownloadError::unsafePathError(path));

            if (type == "directory") {
                if (!include(path, true)) continue;
                auto nested = listTree(repoRemotePath, revision, path, include, fetch);
                if (!nested) return std::unexpected(nested.error());
                files.insert(files.end(), std::make_move_iterator(nested->begin()),
                             std::make_move_iterator(nested->end()));
            } else {
                if (!include(path, false)) continue;
                std::int64_t size = -1;
                const auto sizeField = entry.find("size");
                if (sizeField != entry.end() && sizeField->is_number_integer()) size = sizeField->get<std::int64_t>();
                files.push_back(RemoteFile{path, size});
            }
        }

        const auto next = HFClient::nextPageURL(page->response);
        if (!next) return files;
        if (requested.contains(*next)) {
            logger().warning("Pagination cursor for " +
                             (startingAt.empty() ? std::string("repo root") : std::string(startingAt)) + " repeats " +
                             *next + "; stopping after " + std::to_string(requested.size()) + " page(s).");
            return files;
        }
        requested.insert(*next);
        pageURL = *next;
    }
}

}  // namespace vocalbrook
