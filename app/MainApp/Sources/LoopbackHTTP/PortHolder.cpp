#include "LoopbackHTTP/PortHolder.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view listenState = "0A";

std::optional<unsigned long> hexNumber(std::string_view text)
{
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc {} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The inodes of sockets listening on `port` in one of /proc/net/tcp or tcp6, whose lines read
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...",
// an address being "<hex address>:<hex port>". Any local address counts: a wildcard listener
// keeps 127.0.0.1 from being bound as well.
void listeningInodes(const std::filesystem::path& table, std::uint16_t port, std::set<std::string>& inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::array<std::string, 10> field;
        for (auto& f : field) {
            fields >> f;
        }
        if (!fields || field[3] != listenState) {
            continue;
        }
        const std::string_view local = field[1];
        const std::size_t colon = local.rfind(':');
        if (colon == std::string_view::npos || hexNumber(local.substr(colon + 1)) != port) {
            continue;
        }
        if (field[9] != "0") {
            inodes.insert(field[9]);
        }
    }
}

std::string commandName(const std::filesystem::path& process)
{
    std::ifstream in(process / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::optional<PortHolder> findPortHolder(std::uint16_t port, const std::filesystem::path& proc)
{
    std::set<std::string> inodes;
    listeningInodes(proc / "net/tcp", port, inodes);
    listeningInodes(proc / "net/tcp6", port, inodes);
    if (inodes.empty()) {
        return std::nullopt;
    }
    // Processes come and go while we look: every step of the walk takes its error instead of throwing.
    std::error_code error;
    for (std::filesystem::directory_iterator process(proc, error), end; !error && process != end; process.increment(error)) {
        const std::string pidText = process->path().filename().string();
        int pid = 0;
        const auto [last, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
        if (ec != std::errc {} || last != pidText.data() + pidText.size()) {
            continue;
        }
        std::error_code unreadable;  // another user's process: its descriptors are not ours to list
        for (std::filesystem::directory_iterator descriptor(process->path() / "fd", unreadable);
             !unreadable && descriptor != end; descriptor.increment(unreadable)) {
            std::array<char, 64> target {};
            const ssize_t length = ::readlink(descriptor->path().c_str(), target.data(), target.size() - 1);
            if (length <= 0) {
                continue;
            }
            const std::string_view link(target.data(), std::size_t(length));
            if (link.starts_with("socket:[") && link.ends_with("]")
                && inodes.contains(std::string(link.substr(8, link.size() - 9)))) {
                return PortHolder {pid, commandName(process->path())};
            }
        }
    }
    return std::nullopt;
}
