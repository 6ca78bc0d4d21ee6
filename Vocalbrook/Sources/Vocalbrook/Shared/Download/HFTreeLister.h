#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HttpTransfer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// One file of a repository listing: its path from the repository root as the hub lists it.
struct RemoteFile {
    std::string path;
    std::int64_t size = -1;  // bytes; -1 when the listing gives none
    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

std::ostream& operator<<(std::ostream& os, const RemoteFile& file);

// A listed path is kept only when it stays below the repository folder: relative, no "." or ".."
// component, no empty component.
bool isConfinedRelativePath(std::string_view path) noexcept;

class HFTreeLister {
public:
    HFTreeLister() = delete;

    // (path from the repository root, is a folder) → keep the file, or descend into the folder.
    using IncludeRule = std::function<bool(const std::string& path, bool isDirectory)>;
    // One page: its bytes and its response.
    using FetchPage = std::function<std::expected<BufferedResponse, DownloadError>(const std::string& pageURL)>;

    // Page requests over `session` (offline refusal, authorisation, 1800 s time-out); the status
    // is judged by the lister.
    static FetchPage fetch(const HubSession& session, std::stop_token stopToken = {});

    // The files below `startingAt` ("" for the root) of the repository at `revision`, following
    // "Link" pages and descending into the folders `include` keeps, depth first. A listed path
    // must lie below the folder that lists it and folders nest at most 64 deep; a listing that
    // breaks either is an invalid response.
    static std::expected<std::vector<RemoteFile>, DownloadError> listTree(std::string_view repoRemotePath,
                                                                          std::string_view revision,
                                                                          std::string_view startingAt,
                                                                          const IncludeRule& include,
                                                                          const FetchPage& fetch);
};

}  // namespace vocalbrook
