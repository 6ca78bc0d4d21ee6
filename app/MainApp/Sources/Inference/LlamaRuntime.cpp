#include "Inference/LlamaRuntime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>

namespace {

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

namespace BundledRuntime {

std::optional<std::filesystem::path> serverURL(const Environment& environment,
                                               const std::filesystem::path& executableFolder)
{
    if (const auto named = environment.find(serverVariable); named != environment.end() && !named->second.empty()) {
        const std::filesystem::path path = named->second;
        if (path.is_absolute() && isExecutableFile(path)) {
            return path;
        }
        return std::nullopt;
    }
    if (executableFolder.empty()) {
        return std::nullopt;
    }
    auto beside = executableFolder / "llama-server";
    if (isExecutableFile(beside)) {
        return beside;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> serverURL()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return serverURL(AppPaths::processEnvironment(), error ? std::filesystem::path{} : self.parent_path());
}

}  // namespace BundledRuntime

LlamaEndpoint LlamaEndpoint::make(int port, std::string apiKey)
{
    const std::string root = "http://127.0.0.1:" + std::to_string(port);
    return LlamaEndpoint{"127.0.0.1", port, std::move(apiKey), root + "/v1", root + "/health"};
}

std::optional<int> LlamaEndpoint::freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ::close(fd);
    return port;
}

bool LlamaEndpoint::loopbackPortTaken(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As servers do: connections of an earlier child lingering in TIME_WAIT do not count.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

std::string LlamaEndpoint::randomAPIKey()
{
    static constexpr char digits[] = "0123456789abcdef";
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system generator failing is not recoverable; a key made of it would be guessable.
        std::abort();
    }
    std::string key;
    key.reserve(64);
    for (const unsigned char byte : bytes) {
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 0x0f]);
    }
    return key;
}

double LlamaSupervisorPolicy::restartDelay(int consecutiveFailures) const
{
    const int n = std::max(consecutiveFailures, 1);
    return std::min(backoffCap, 0.5 * std::pow(2.0, n - 1));
}

std::string_view toString(LlamaRuntimeState state) noexcept
{
    switch (state) {
    case LlamaRuntimeState::stopped: return "stopped";
    case LlamaRuntimeState::starting: return "starting";
    case LlamaRuntimeState::ready: return "ready";
    }
    return "stopped";
}

std::string LlamaRuntimeError::userMessage() const
{
    if (const auto* notReady = std::get_if<NotReady>(&value)) {
        return notReady->message;
    }
    return "The built-in runtime is busy with other work. Try again in a moment.";
}

LlamaHealthVerdict healthVerdict(std::optional<int> status, std::string_view body)
{
    if (!status) {
        return LlamaHealthVerdict::notReady;
    }
    if (*status >= 200 && *status <= 299) {
        return LlamaHealthVerdict::ready;
    }
    if (*status != 503) {
        return LlamaHealthVerdict::notReady;
    }
    return lowercased(body).find("no slot available") != std::string::npos ? LlamaHealthVerdict::ready
                                                                            : LlamaHealthVerdict::notReady;
}
