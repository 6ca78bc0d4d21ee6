#pragma once

#include "Audio/Store/RecordingStoreError.h"
#include "Support/CancellationToken.h"
#include "Support/FileDescriptor.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

// The local side of moving recordings to a storage destination and back. Destinations talk
// to their servers with blocking client libraries, so these run on the caller's worker thread
// and take blocking callbacks; cancellation is checked once per 64 KiB block.
namespace OffloadLocalWrite {

// folder + ".offload-transfer-" + a fresh upper-case UUID; nothing is created.
std::filesystem::path temporaryURL(const std::filesystem::path& folder);
// An empty owner-only file at `url` (replacing one), open for writing; parents are created.
[[nodiscard]] std::expected<FileDescriptor, RecordingStoreError> openStream(const std::filesystem::path& url);
// `data` at `url` through url + ".partial", renamed over it, so `url` never holds a mixture.
[[nodiscard]] std::expected<void, RecordingStoreError> write(std::span<const std::uint8_t> data,
                                                              const std::filesystem::path& url);

}  // namespace OffloadLocalWrite

namespace AudioTransferStream {

using Writer = std::function<std::expected<void, RecordingStoreError>(std::span<const std::uint8_t>, std::uint64_t)>;
using Reader =
    std::function<std::expected<std::vector<std::uint8_t>, RecordingStoreError>(std::uint64_t, std::uint32_t)>;

// Hands the file to `write` block by block with each block's offset; an empty file, never.
[[nodiscard]] std::expected<void, RecordingStoreError> send(const std::filesystem::path& url, const Writer& write,
                                                             const CancellationToken& cancel = {});
// Each block once written, with its offset; false stops the transfer (verificationFailed).
using Received = std::function<bool(std::span<const std::uint8_t>, std::uint64_t)>;

// Fills a new owner-only file at `url` with exactly `size` bytes, asking `read` for at most
// 65,536 at a time from where the last block ended. An empty block or one longer than asked
// fails with the offload error verificationFailed; the partial file stays for the caller.
// With `carryOn`, a file already at `url` no longer than `size` is kept and filled on from its
// end, as after a transfer that broke off; its bytes are read once and handed to `received`
// from offset 0 before the new ones.
[[nodiscard]] std::expected<void, RecordingStoreError> receive(const std::filesystem::path& url, std::uint64_t size,
                                                                const Reader& read,
                                                                const CancellationToken& cancel = {},
                                                                const Received& received = {}, bool carryOn = false);

}  // namespace AudioTransferStream
