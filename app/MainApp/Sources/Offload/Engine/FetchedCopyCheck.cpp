#include "Offload/Engine/FetchedCopyCheck.h"

namespace {

// About 4 MiB of 256 KiB blocks at most.
constexpr std::size_t queueLimit = 16;

}  // namespace

FetchedCopyCheck::FetchedCopyCheck(std::filesystem::path file, std::optional<VaultRootKey> key,
                                   std::optional<std::uint64_t> expectedLength)
    : m_check(std::move(file), std::move(key), expectedLength)
    , m_thread([this] { run(); })
{
}

FetchedCopyCheck::~FetchedCopyCheck()
{
    stop();
}

void FetchedCopyCheck::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool FetchedCopyCheck::written(std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failed || m_queued.size() < queueLimit; });
    if (m_failed) return false;
    std::vector<std::uint8_t> copy;
    if (!m_spare.empty()) {
        copy = std::move(m_spare.back());
        m_spare.pop_back();
    }
    copy.assign(bytes.begin(), bytes.end());
    m_queued.push_back({std::move(copy), offset});
    lock.unlock();
    m_changed.notify_all();
    return true;
}

void FetchedCopyCheck::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_ended || !m_queued.empty(); });
        if (m_queued.empty()) return;
        Block block = std::move(m_queued.front());
        m_queued.pop_front();
        lock.unlock();
        const bool good = m_check.written(block.bytes, block.offset);
        lock.lock();
        m_spare.push_back(std::move(block.bytes));
        if (!good) {
            m_failed = true;
            m_queued.clear();
        }
        m_changed.notify_all();
    }
}

std::expected<AudioFileIntegrity::Digest, RecordingStoreError> FetchedCopyCheck::finish(const CancellationToken& cancel)
{
    stop();
    return m_check.finish(cancel);
}
