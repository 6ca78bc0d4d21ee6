#pragma once

#include "Audio/Store/RecordingStoreError.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RecordingReader;

struct MeetingAudioSourceError {
    enum class Kind { openFailed, formatUnsupported, readFailed, seekFailed, reader, emptyFile };
    Kind kind = Kind::openFailed;
    int status = 0;  // the decoding library's code; reader and emptyFile carry none
    std::optional<RecordingStoreError> readerError {};  // reader only

    static MeetingAudioSourceError of(Kind kind, int status) { return {kind, status}; }
    static MeetingAudioSourceError fromReader(RecordingStoreError error) { return {Kind::reader, 0, std::move(error)}; }
    static MeetingAudioSourceError empty() { return {Kind::emptyFile}; }

    std::string userMessage() const;
    friend bool operator==(const MeetingAudioSourceError&, const MeetingAudioSourceError&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetingAudioSourceError& error);

// Frames of 32-bit float, one plane per channel. Read into again and again, its planes keep
// their storage: an hour-long pass then allocates nothing per read.
struct PlanarAudioBuffer {
    std::vector<std::vector<float>> channels;
    std::int64_t frameLength() const { return channels.empty() ? 0 : std::int64_t(channels.front().size()); }
};

// One stored recording, sealed or plain, decoded to float frames at its own rate and channel
// count. Every byte comes through the reader's ranged reads: no decrypted copy is ever written.
// RIFF/WAVE goes through libsndfile, everything else through FFmpeg; playlists are refused.
// Used from one thread or serial queue at a time.
class MeetingAudioSource {
public:
    // On failure the reader is closed, so its use lease is free again.
    [[nodiscard]] static std::expected<std::unique_ptr<MeetingAudioSource>, MeetingAudioSourceError> open(
        std::unique_ptr<RecordingReader> reader);

    ~MeetingAudioSource();
    MeetingAudioSource(const MeetingAudioSource&) = delete;
    MeetingAudioSource& operator=(const MeetingAudioSource&) = delete;

    int sampleRate() const noexcept;
    int channelCount() const noexcept;
    std::int64_t frameCount() const noexcept;

    // The next at most `frames` frames into `buffer`, one plane per channel, reusing its storage;
    // returns how many: 0 at the end or after close(). On failure `buffer` holds no frames.
    [[nodiscard]] std::expected<std::int64_t, MeetingAudioSourceError> readInto(std::uint32_t frames,
                                                                                PlanarAudioBuffer& buffer);
    // The same into a fresh buffer; none at the end or after close().
    [[nodiscard]] std::expected<std::optional<PlanarAudioBuffer>, MeetingAudioSourceError> read(std::uint32_t frames);
    // Clamped to 0…frameCount; nothing after close().
    [[nodiscard]] std::expected<void, MeetingAudioSourceError> seek(std::int64_t frame);
    // Idempotent.
    void close();

    struct Decoder;

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    MeetingAudioSource(Passkey, std::unique_ptr<Decoder> decoder);

private:
    std::unique_ptr<Decoder> m_decoder;
};
