#include "NginxServer.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hubtest {

namespace {

namespace fs = std::filesystem;

int freeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

std::string configuration(const fs::path& prefix, const fs::path& www, int port)
{
    const std::string p = prefix.string();
    std::ostringstream text;
    text << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format hub '$request_method $request_uri $status \"$http_range\" \"$http_if_range\" "
            "\"$http_authorization\"';\n"
         << "  access_log " << p << "/access.log hub;\n"
         << "  client_body_temp_path " << p << "/tmp/body;\n"
         << "  proxy_temp_path " << p << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << p << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    root " << www.string() << ";\n"
         << "    location /api/ { default_type application/json; try_files $uri.json =404; }\n"
         << "    location / { try_files $uri =404; }\n"
         << "  }\n"
         << "}\n";
    return text.str();
}

}  // namespace

NginxServer::NginxServer(fs::path www) : m_www(std::move(www))
{
    fs::create_directories(m_prefix / "tmp");
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = freeLoopbackPort();
        const fs::path config = m_prefix / "nginx.conf";
        writeFile(config, configuration(m_prefix.path(), m_www, m_port));
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string prefix = m_prefix.path().string() + "/";
            const std::string errorLog = (m_prefix / "error.log").string();
            const std::string configPath = config.string();
            ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", configPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) break;  // exited: the port was taken; try another
            if (accepts(m_port)) {
                m_pid = child;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid < 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    if (m_pid < 0) throw std::runtime_error("nginx did not start: " + readFile(m_prefix / "error.log"));
}

NginxServer::~NginxServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string NginxServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<NginxServer::Access> NginxServer::accessLog() const
{
    std::vector<Access> entries;
    std::istringstream lines(readFile(m_prefix / "access.log"));
    std::string line;
    while (std::getline(lines, line)) {
        Access access;
        std::istringstream fields(line);
        fields >> access.method >> access.uri >> access.status;
        const auto quoted = [&line](std::size_t index) {
            std::size_t position = 0;
            for (std::size_t i = 0; i < index * 2 + 1; ++i) position = line.find('"', position) + 1;
            const auto end = line.find('"', position);
            std::string value = line.substr(position, end - position);
            return value == "-" ? std::string() : value;
        };
        access.range = quoted(0);
        access.ifRange = quoted(1);
        access.authorization = quoted(2);
        entries.push_back(access);
    }
    return entries;
}

void publishRepository(const fs::path& www, const std::string& repoRemotePath, const std::string& revision,
                       const std::map<std::string, std::string>& files)
{
    std::map<std::string, nlohmann::json> listings;  // folder ("" for the root) → entries
    std::set<std::string> folders{""};
    for (const auto& [path, bytes] : files) {
        writeFile(www / repoRemotePath / "resolve" / revision / path, bytes);
        std::string parent;
        std::size_t slash = 0;
        while ((slash = path.find('/', slash)) != std::string::npos) {
            const std::string folder = path.substr(0, slash);
            if (folders.insert(folder).second) {
                listings[parent].push_back({{"type", "directory"}, {"path", folder}, {"oid", "0"}});
            }
            parent = folder;
            ++slash;
        }
        listings[parent].push_back({{"type", "file"}, {"path", path}, {"size", bytes.size()}, {"oid", "1"}});
    }
    for (const std::string& folder : folders) {
        const nlohmann::json entries = listings.contains(folder) ? listings[folder] : nlohmann::json::array();
        const fs::path treeRoot = www / "api" / "models" / repoRemotePath / "tree";
        const fs::path listing = folder.empty() ? treeRoot / (revision + ".json") : treeRoot / revision / (folder + ".json");
        writeFile(listing, entries.dump());
    }
}

}  // namespace hubtest
