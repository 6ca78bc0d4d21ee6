#include "Offload/Engine/FetchedCopyCheck.h"

#include <fcntl.h>

namespace {

// Enough for the check to fall a few scheduler slices behind on a busy machine without
// stopping the download, and little beside a recording.
constexpr std::size_t queueLimit = 16 * 1024 * 1024;
// The check is woken once this much waits, not for every block: a wake per 64 KiB costs the
// download a switch to the check thread and back for each block on a busy machine.
constexpr std::size_t wakeBatch = 1024 * 1024;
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
    m_arrived.notify_all();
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
    const bool wake = m_queuedBytes >= wakeBatch;
    lock.unlock();
    if (wake) m_arrived.notify_one();
    return true;
}

void FetchedCopyCheck::run()
{
    std::unique_lock lock(m_mutex);
    // Once woken, the check empties the queue before it waits again.
    bool draining = false;
    for (;;) {
        if (!draining) m_arrived.wait(lock, [this] { return m_ended || m_queuedBytes >= wakeBatch; });
        if (m_queued.empty()) {
            if (m_ended) return;
            draining = false;
            continue;
        }
        draining = true;
        Block block = std::move(m_queued.front());
        m_queued.pop_front();
        m_queuedBytes -= block.bytes.size();
        // The download waits for a batch's room, not a block's: one wake per block again otherwise.
        if (m_queued.empty() || m_queuedBytes + wakeBatch <= queueLimit) m_changed.notify_all();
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
