#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The program listening on a TCP port of this computer, as the kernel's socket tables tell it.
struct PortHolder {
    int pid = 0;
    std::string program;  // its command name ("comm"), for example "Tallyhollow"

    friend bool operator==(const PortHolder&, const PortHolder&) = default;
};

// Finds the listening socket on `port` in /proc/net/tcp and tcp6, then the process whose open
// files hold it. None when nothing listens there or the owner's files are not ours to read (a
// process of another user). Reads /proc only; takes a few milliseconds, so callers off the GUI
// thread.
std::optional<PortHolder> findPortHolder(std::uint16_t port, const std::filesystem::path& proc = "/proc");
