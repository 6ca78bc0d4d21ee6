#include "Audio/Store/AudioFileUse.h"

#include <map>

namespace AudioFileUse {

namespace {

struct State {
    std::mutex mutex;
    std::map<std::string, int> useCounts;  // no entry holds 0
    std::map<std::string, Date> lastUse;   // watched paths only
    std::map<std::string, Watcher> watchers;
};

State& state()
{
    static State shared;  // one register per process, as leases must see every remover
    return shared;
}

}  // namespace

std::string key(const std::filesystem::path& url)
{
    std::error_code ignored;
    std::filesystem::path absolute = url.is_absolute() ? url : std::filesystem::absolute(url, ignored);
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

Lease::Lease(const std::filesystem::path& url) : m_url(key(url))
{
    Watcher watcher;
    {
        std::lock_guard lock(state().mutex);
        ++state().useCounts[m_url.string()];
        if (const auto it = state().watchers.find(m_url.string()); it != state().watchers.end()) {
            watcher = it->second;
        }
    }
    if (watcher) {
        watcher(Clock::now());
    }
}

void Lease::release()
{
    {
        std::lock_guard own(m_mutex);
        if (m_released) {
            return;
        }
        m_released = true;
    }
    Watcher watcher;
    {
        std::lock_guard lock(state().mutex);
        const std::string& k = m_url.string();
        if (const auto it = state().useCounts.find(k); it != state().useCounts.end() && --it->second <= 0) {
            state().useCounts.erase(it);
        }
        if (const auto it = state().watchers.find(k); it != state().watchers.end()) {
            state().lastUse[k] = Clock::now();
            watcher = it->second;
        }
    }
    if (watcher) {
        watcher(Clock::now());
    }
}

bool isInUse(const std::filesystem::path& url)
{
    std::lock_guard lock(state().mutex);
    return state().useCounts.contains(key(url));
}

void watch(const std::filesystem::path& url, Watcher onUse)
{
    std::lock_guard lock(state().mutex);
    state().watchers[key(url)] = std::move(onUse);
}

std::optional<Date> lastUse(const std::filesystem::path& url)
{
    std::lock_guard lock(state().mutex);
    return detail::lastUseLocked(key(url));
}

namespace detail {

std::unique_lock<std::mutex> lockRegister()
{
    return std::unique_lock(state().mutex);
}

int useCount(const std::string& key)
{
    const auto it = state().useCounts.find(key);
    return it == state().useCounts.end() ? 0 : it->second;
}

std::optional<Date> lastUseLocked(const std::string& key)
{
    const auto it = state().lastUse.find(key);
    return it == state().lastUse.end() ? std::nullopt : std::optional(it->second);
}

void forget(const std::string& key)
{
    state().watchers.erase(key);
    state().lastUse.erase(key);
}

}  // namespace detail

}  // namespace AudioFileUse
