#include "Offload/Engine/FetchedCopyCheck.h"

#include <fcntl.h>

namespace {

// Enough for the check to fall a few scheduler slices behind on a busy machine without
// stopping the download, and little beside a recording.
constexpr std::size_t queueLimit = 16 * 1024 * 1024;
// Write-back is started a range at a time: small enough that the final sync waits for little,
// large enough that the disk sees long writes.
constexpr std::uint64_t writeBackRange = 2 * 1024 * 1024;

}  // namespace

FetchedCopyCheck::FetchedCopyCheck(std::filesystem::path file, std::optional<VaultRootKey> key,
                                   std::optional<std::uint64_t> expectedLength)
    : m_file(file)
    , m_check(std::move(file), std::move(key), expectedLength)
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
    // One block is always let in, however large, so the queue's bound cannot stop a download.
    m_changed.wait(lock, [this, length = bytes.size()] {
        return m_failed || m_queued.empty() || m_queuedBytes + length <= queueLimit;
    });
    if (m_failed) return false;
    std::vector<std::uint8_t> copy;
    if (!m_spare.empty()) {
        copy = std::move(m_spare.back());
        m_spare.pop_back();
    }
    copy.assign(bytes.begin(), bytes.end());
    m_queued.push_back({std::move(copy), offset});
    m_queuedBytes += bytes.size();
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
        m_queuedBytes -= block.bytes.size();
        m_changed.notify_all();
        lock.unlock();
        const bool good = m_check.written(block.bytes, block.offset);
        if (good) writeBack(block.offset, block.offset + block.bytes.size());
        lock.lock();
        m_spare.push_back(std::move(block.bytes));
        if (!good) {
            m_failed = true;
            m_queued.clear();
            m_queuedBytes = 0;
            m_changed.notify_all();
        }
    }
}

void FetchedCopyCheck::writeBack(std::uint64_t offset, std::uint64_t end)
{
    // A block before what was sent (a transfer begun again) starts over from there.
    m_writtenBack = std::min(m_writtenBack, offset);
    if (end - m_writtenBack < writeBackRange) return;
    if (!m_written) m_written.emplace(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
    // Only a start: the sync before installing waits for it and reports any failure.
    if (m_written->valid()) {
        (void)::sync_file_range(m_written->get(), off64_t(m_writtenBack), off64_t(end - m_writtenBack),
                                SYNC_FILE_RANGE_WRITE);
    }
    m_writtenBack = end;
}

std::expected<AudioFileIntegrity::Digest, RecordingStoreError> FetchedCopyCheck::finish(const CancellationToken& cancel)
{
    stop();
    return m_check.finish(cancel);
}
