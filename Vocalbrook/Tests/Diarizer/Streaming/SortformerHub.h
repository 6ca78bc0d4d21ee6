#pragma once

// A tiny Sortformer repository on the loopback server: the folder listings the hub walks and the
// files it fetches, with ETags and sizes as the hub publishes them.

#include "LoopbackHttpServer.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace vocalbrook::sortformerhub {

inline constexpr const char* repository = "BrookInference/diar-streaming-sortformer-coreml";

// `files`: repository path → content.
inline void publish(loopbackhttp::LoopbackHttpServer& server, const std::map<std::string, std::string>& files)
{
    std::map<std::string, nlohmann::json> folders;
    folders[""] = nlohmann::json::array();
    std::set<std::string> listed;
    for (const auto& [path, content] : files) {
        std::string parent;
        std::string at;
        std::istringstream parts(path);
        std::string part;
        std::vector<std::string> pieces;
        while (std::getline(parts, part, '/')) pieces.push_back(part);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            at = at.empty() ? pieces[i] : at + "/" + pieces[i];
            if (listed.insert(at).second) {
                folders[parent].push_back({{"type", "directory"}, {"path", at}, {"oid", "0"}});
                folders[at] = nlohmann::json::array();
            }
            parent = at;
        }
        folders[parent].push_back({{"type", "file"}, {"path", path}, {"oid", "0"}, {"size", content.size()}});
        server.route("/" + std::string(repository) + "/resolve/main/" + path,
                     [content](const loopbackhttp::HttpRequestSeen&, loopbackhttp::HttpExchange& exchange) {
                         exchange.respond(200, {{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}},
                                          content);
                     });
    }
    for (const auto& [folder, entries] : folders) {
        server.serve("/api/models/" + std::string(repository) + "/tree/main" + (folder.empty() ? "" : "/" + folder), 200,
                     entries.dump());
    }
}

// The files of a compiled model folder, below `prefix`.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder, const std::string& prefix)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[prefix + std::filesystem::relative(entry.path(), folder).string()] = bytes.str();
    }
    return files;
}

}  // namespace vocalbrook::sortformerhub
