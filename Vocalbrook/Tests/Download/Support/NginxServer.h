#pragma once

#include "TestFolder.h"

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hubtest {

// Debian's nginx as a child process with its own configuration, pid file, logs and temp paths in
// a temporary folder, serving `www` on 127.0.0.1 and a free port. Serves what a static server
// serves: ETag, Last-Modified, Range, If-Range, 206 and 416. Paths below /api/ are answered from
// "<path>.json" files.
class NginxServer {
public:
    explicit NginxServer(std::filesystem::path www);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string origin() const;
    const std::filesystem::path& www() const noexcept { return m_www; }

    struct Access {
        std::string method;
        std::string uri;
        int status = 0;
        std::string range;
        std::string ifRange;
        std::string authorization;
    };
    // The access log so far, one entry per request.
    std::vector<Access> accessLog() const;

private:
    TestFolder m_prefix;
    std::filesystem::path m_www;
    int m_port = 0;
    pid_t m_pid = -1;
};

// Lays out a repository the way the hub serves it: file bytes under
// <www>/<repo>/resolve/<revision>/<path> and tree listings (one level per folder, "directory" and
// "file" entries with sizes) under <www>/api/models/<repo>/tree/<revision>[/<folder>].json.
void publishRepository(const std::filesystem::path& www, const std::string& repoRemotePath,
                       const std::string& revision, const std::map<std::string, std::string>& files);

}  // namespace hubtest
