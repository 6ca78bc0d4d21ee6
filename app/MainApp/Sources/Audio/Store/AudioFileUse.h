#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

// The process-wide register of audio files in use. Whoever reads, moves or re-processes a file
// holds a Lease for as long as the work lasts; whoever deletes or replaces one does it inside
// ifUnused/ifExpired, with the register locked, so no lease can start in the middle of it.
// Files are keyed by their standardised absolute path ("." and ".." removed, links not followed).
namespace AudioFileUse {

using Clock = std::chrono::system_clock;
using Date = Clock::time_point;
using Watcher = std::function<void(Date)>;

class Lease {
public:
    explicit Lease(const std::filesystem::path& url);
    ~Lease() { release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Only the first call has an effect.
    void release();
    const std::filesystem::path& url() const noexcept { return m_url; }

private:
    std::filesystem::path m_url;
    std::mutex m_mutex;
    bool m_released = false;
};

std::string key(const std::filesystem::path& url);

bool isInUse(const std::filesystem::path& url);
// At most one watcher per file; it is called after every lease start and end, unlocked.
void watch(const std::filesystem::path& url, Watcher onUse);
std::optional<Date> lastUse(const std::filesystem::path& url);

namespace detail {
// The register's lock; the bodies below run while it is held, so they must not take a lease.
std::unique_lock<std::mutex> lockRegister();
int useCount(const std::string& key);            // lock held
std::optional<Date> lastUseLocked(const std::string& key);
void forget(const std::string& key);              // lock held: drops watcher and last use
}  // namespace detail

// Runs `body` (returning std::expected<T, E>) with the register locked unless the file has a
// live lease: none when in use; the body's error passes through and changes nothing; after a
// success the path's watcher and last use are forgotten.
template <class Body>
auto ifUnused(const std::filesystem::path& url, Body&& body)
    -> std::expected<std::optional<typename std::invoke_result_t<Body>::value_type>,
                     typename std::invoke_result_t<Body>::error_type>
{
    const std::string k = key(url);
    auto lock = detail::lockRegister();
    if (detail::useCount(k) > 0) {
        return std::nullopt;
    }
    auto result = body();
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    detail::forget(k);
    return std::optional(std::move(*result));
}

// As ifUnused, and only when the last use lies at least `lifetime` before `now` (a file never
// used counts as expired; an expiry equal to `now` is expired).
template <class Body>
auto ifExpired(const std::filesystem::path& url, Date now, std::chrono::seconds lifetime, Body&& body)
    -> std::expected<std::optional<typename std::invoke_result_t<Body>::value_type>,
                     typename std::invoke_result_t<Body>::error_type>
{
    const std::string k = key(url);
    auto lock = detail::lockRegister();
    if (detail::useCount(k) > 0) {
        return std::nullopt;
    }
    if (const auto last = detail::lastUseLocked(k); last && *last + lifetime > now) {
        return std::nullopt;
    }
    auto result = body();
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    detail::forget(k);
    return std::optional(std::move(*result));
}

}  // namespace AudioFileUse
