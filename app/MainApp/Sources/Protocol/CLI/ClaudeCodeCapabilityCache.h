#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The optional flags one Claude Code executable understands, read from its help text.
struct ClaudeCodeCapabilities {
    bool supportsEffort = false;
    bool supportsStrictMCPConfig = false;
    bool supportsNoSessionPersistence = false;

    static ClaudeCodeCapabilities parse(const std::string& help);
    friend bool operator==(const ClaudeCodeCapabilities&, const ClaudeCodeCapabilities&) = default;
};

// Flags per executable path, asked again only when the file's modification time or size
// changes. One per process: every summary run asks it before starting Claude Code.
class ClaudeCodeCapabilityCache {
public:
    static ClaudeCodeCapabilityCache& shared();

    // Never fails: a "--help" that does not succeed gives no flags and is not remembered.
    QCoro::Task<ClaudeCodeCapabilities> capabilities(std::string binaryPath, std::vector<std::string> searchPaths);
    ClaudeCodeCapabilities capabilitiesBlocking(const std::string& binaryPath, const std::vector<std::string>& searchPaths);

private:
    struct Stamp {
        std::optional<std::int64_t> modifiedNanoseconds;
        std::optional<std::int64_t> size;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Entry {
        Stamp stamp;
        ClaudeCodeCapabilities value;
    };
    static Stamp stamp(const std::string& path);

    std::mutex m_lock;  // held for reads and writes of the entries, never while "--help" runs
    std::map<std::string, Entry> m_entries;
};
