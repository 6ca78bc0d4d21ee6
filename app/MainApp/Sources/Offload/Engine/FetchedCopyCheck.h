#pragma once

#include "Audio/Store/AudioFileIntegrity.h"
#include "Support/FileDescriptor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

// The check of a copy being fetched, run on a thread of its own beside the download, so the
// download does not wait for hashing and chunk checks and the copy is never read again. The
// blocks wait in a bounded queue: a check slower than the download holds the download back
// rather than letting memory grow. Checked bytes are sent on to the disk as they come, so the
// sync before the copy is installed has little left to write.
class FetchedCopyCheck {
public:
    FetchedCopyCheck(std::filesystem::path file, std::optional<VaultRootKey> key,
                     std::optional<std::uint64_t> expectedLength);
    ~FetchedCopyCheck();
    FetchedCopyCheck(const FetchedCopyCheck&) = delete;
    FetchedCopyCheck& operator=(const FetchedCopyCheck&) = delete;

    // The download's callback: copies the block for the check; false once the check failed.
    bool written(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    // After the download: what the check found, the whole file's bytes included.
    std::expected<AudioFileIntegrity::Digest, RecordingStoreError> finish(const CancellationToken& cancel);
    // Once finished.
    const std::optional<SealedArtifactHeader>& header() const noexcept { return m_check.header(); }

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset = 0;
    };
    void run();
    void stop();
    void writeBack(std::uint64_t offset, std::uint64_t end);

    std::filesystem::path m_file;
    AudioFileIntegrity::FileCheck m_check;
    std::optional<FileDescriptor> m_written;  // the copy, for write-back; check thread only
    std::uint64_t m_writtenBack = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;  // room in the queue, or the check failed
    std::condition_variable m_arrived;  // blocks to check, or the download ended
    std::deque<Block> m_queued;
    std::size_t m_queuedBytes = 0;
    std::vector<std::vector<std::uint8_t>> m_spare;
    bool m_ended = false;
    bool m_failed = false;
    std::jthread m_thread;
};
