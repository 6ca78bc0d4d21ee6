#include "Protocol/CLI/ClaudeCodeCapabilityCache.h"

#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/CLIProbeRunner.h"
#include "Protocol/CLI/OwnThread.h"
#include "Support/AppPaths.h"

#include <sys/stat.h>

ClaudeCodeCapabilities ClaudeCodeCapabilities::parse(const std::string& help)
{
    const auto names = [&](const char* option) { return help.find(option) != std::string::npos; };
    return {names("--effort"), names("--strict-mcp-config"), names("--no-session-persistence")};
}

ClaudeCodeCapabilityCache& ClaudeCodeCapabilityCache::shared()
{
    static ClaudeCodeCapabilityCache cache;
    return cache;
}

ClaudeCodeCapabilityCache::Stamp ClaudeCodeCapabilityCache::stamp(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, std::int64_t(info.st_size)};
}

ClaudeCodeCapabilities ClaudeCodeCapabilityCache::capabilitiesBlocking(const std::string& binaryPath,
                                                                       const std::vector<std::string>& searchPaths)
{
    const Stamp current = stamp(binaryPath);
    {
        const std::scoped_lock guard(m_lock);
        if (const auto found = m_entries.find(binaryPath); found != m_entries.end() && found->second.stamp == current) {
            return found->second.value;
        }
    }
    const auto environment = AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
    const auto help = CLIProbeRunner::runOutput({binaryPath, {"--help"}, environment, std::nullopt, std::chrono::seconds(10)});
    if (!help || help->status != 0) {
        return {};
    }
    const auto value = ClaudeCodeCapabilities::parse(help->stdoutText);
    const std::scoped_lock guard(m_lock);
    m_entries[binaryPath] = {current, value};
    return value;
}

QCoro::Task<ClaudeCodeCapabilities> ClaudeCodeCapabilityCache::capabilities(std::string binaryPath, std::vector<std::string> searchPaths)
{
    return onOwnThread([this, binaryPath = std::move(binaryPath), searchPaths = std::move(searchPaths)] {
        return capabilitiesBlocking(binaryPath, searchPaths);
    });
}
