#pragma once

#include "AppLogger.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vocalbrook {

struct AudioSourceError {
    enum class Kind {
        processingFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string message;

    static AudioSourceError processingFailed(std::string message)
    {
        return {Kind::processingFailed, std::move(message)};
    }

    std::string userMessage() const;  // "Processing failed: " + message
    friend bool operator==(const AudioSourceError&, const AudioSourceError&) = default;
};

// What a source still being filled holds so far.
struct SampleAvailability {
    std::int64_t ready = 0;  // samples that can be read now
    bool complete = true;  // `ready` is the final count
    friend bool operator==(const SampleAvailability&, const SampleAvailability&) = default;
};

// Random access to one channel of 32-bit float samples, read on demand.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    // For a source still being filled, the samples ready so far.
    virtual std::int64_t sampleCount() const = 0;

    // Waits until at least `minimum` samples are ready, the source is complete or `stop` is
    // requested, and says what is ready then. A source filled in full from the start answers at once.
    virtual std::expected<SampleAvailability, AudioSourceError> waitForSamples(std::int64_t /*minimum*/,
                                                                               std::stop_token /*stop*/) const
    {
        return SampleAvailability{sampleCount(), true};
    }

    // The final count as far as it is known before the source is complete (an estimate, or 0).
    virtual std::int64_t expectedSampleCount() const { return sampleCount(); }

    // Copies min(count, sampleCount − offset) samples from max(offset, 0) to the front of `into`;
    // nothing when count ≤ 0, the source is empty or offset is past the end. The rest of `into`
    // stays as it was, so callers hand in a zeroed buffer.
    virtual std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                              std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : m_samples(std::move(samples)) { }

    const std::vector<float>& samples() const noexcept { return m_samples; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(m_samples.size()); }
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override;

private:
    std::vector<float> m_samples;
};

// Samples in a temporary file of raw native-endian Float32, mapped read-only. Copies share the
// mapping and the file; the owner calls cleanup() once it no longer reads, after success and
// failure alike. The mapping itself lives until the last copy is gone.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    static constexpr std::size_t floatStride = 4;  // bytes per stored sample

    std::int64_t sampleCount() const override { return m_sampleCount; }
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override;

    const std::filesystem::path& fileURL() const noexcept { return m_fileURL; }
    std::span<const std::byte> mappedData() const noexcept;

    // Removes the temporary file; a failure is dropped.
    void cleanup() const noexcept;

private:
    friend class AudioSourceFactory;
    struct Mapping;
    DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mapping, std::filesystem::path fileURL,
                                std::int64_t sampleCount);

    std::shared_ptr<const Mapping> m_mapping;
    std::filesystem::path m_fileURL;
    std::int64_t m_sampleCount = 0;
};

// The samples of an audio file converted on a thread of its own into a private temporary file,
// readable while the conversion goes on: a reader waits (waitForSamples) for the samples it needs,
// so that the first chunks of a long recording are decoded while the rest still converts. A
// conversion failure is answered by waitForSamples. The destructor stops the conversion, waits for
// its thread and removes the file.
class ConvertingAudioSampleSource final : public AudioSampleSource {
public:
    ConvertingAudioSampleSource(const ConvertingAudioSampleSource&) = delete;
    ConvertingAudioSampleSource& operator=(const ConvertingAudioSampleSource&) = delete;
    ~ConvertingAudioSampleSource() override;

    std::int64_t sampleCount() const override;
    // The copy rule over the samples converted so far; a failed read of the file fails.
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override;
    std::expected<SampleAvailability, AudioSourceError> waitForSamples(std::int64_t minimum,
                                                                       std::stop_token stop) const override;
    // From the length the container announces; 0 when it announces none.
    std::int64_t expectedSampleCount() const override { return m_expectedSampleCount; }

    // Seconds from the start of the conversion to its end; none until it ended.
    std::optional<double> conversionSeconds() const;
    const std::filesystem::path& fileURL() const noexcept { return m_fileURL; }

private:
    friend class AudioSourceFactory;
    struct State;
    // Only the factory makes one.
    class Passkey {
        explicit Passkey() = default;
        friend class AudioSourceFactory;
    };

public:
    ConvertingAudioSampleSource(Passkey, std::filesystem::path fileURL, int fd, std::int64_t expectedSampleCount);

private:

    std::filesystem::path m_fileURL;
    int m_fd = -1;
    std::int64_t m_expectedSampleCount = 0;
    std::unique_ptr<State> m_state;
    std::jthread m_converter;  // last: stopped and joined before anything it uses goes
};

// A WAV file whose samples already are what a recogniser reads (one channel of 16-bit integer or
// 32-bit float PCM at its rate, as libsndfile reads the header), read in place a request at a
// time: no conversion thread and no temporary copy. A read rather than a mapping, so that a file
// cut short while it is read fails that read instead of faulting the process. Chunk workers read
// concurrently, each on a handle of its own.
class InPlaceWavAudioSampleSource final : public AudioSampleSource {
public:
    InPlaceWavAudioSampleSource(const InPlaceWavAudioSampleSource&) = delete;
    InPlaceWavAudioSampleSource& operator=(const InPlaceWavAudioSampleSource&) = delete;
    ~InPlaceWavAudioSampleSource() override;

    // Frames libsndfile counts: a cut-off data chunk counts to the file's end.
    std::int64_t sampleCount() const override { return m_sampleCount; }
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override;

    struct SoundFile;  // the open libsndfile handle

private:
    friend class AudioSourceFactory;
    class Passkey {
        explicit Passkey() = default;
        friend class AudioSourceFactory;
    };

public:
    InPlaceWavAudioSampleSource(Passkey, std::unique_ptr<SoundFile> file, std::int64_t sampleCount);

private:
    std::unique_ptr<SoundFile> m_file;
    std::int64_t m_sampleCount = 0;
};

// The two live capture streams of the streaming recognisers.
enum class AudioSource {
    microphone,
    system,
};

std::string_view toString(AudioSource source) noexcept;  // "microphone", "system"
std::ostream& operator<<(std::ostream& os, AudioSource source);

// Converts an audio file to one channel at a target rate piece by piece, straight into a temporary
// file in a private work folder, and maps the result: memory stays at a few conversion buffers
// whatever the recording's length. The temporary file is owner-only and is removed on every failure.
class AudioSourceFactory {
public:
    struct DiskBackedSource {
        DiskBackedAudioSampleSource source;
        double loadDuration = 0.0;  // seconds
    };

    static constexpr std::uint32_t inputBufferFrames = 16384;

    // Uses the process-wide temporary folder (see setDefaultTemporaryDirectory).
    AudioSourceFactory();
    explicit AudioSourceFactory(std::optional<std::filesystem::path> temporaryDirectory);

    std::expected<DiskBackedSource, AudioSourceError> makeDiskBackedSource(const std::filesystem::path& file,
                                                                           int targetSampleRate) const;

    // Where temporary sample files go when a factory is made without a folder. The application
    // sets its private work folder once at start-up. Until then: "vocalbrook" under
    // $XDG_RUNTIME_DIR (owner-only by definition), or none when that is not set — never a shared
    // /tmp path, since the files hold decoded meeting audio.
    static void setDefaultTemporaryDirectory(std::filesystem::path folder);
    static std::optional<std::filesystem::path> defaultTemporaryDirectory();

    // The same conversion on a thread of its own, into a source readable while it fills. Failures
    // before the first sample (opening the file, the temporary file, the converter) are answered
    // here with the texts above, later ones by the source's waitForSamples.
    std::expected<std::unique_ptr<ConvertingAudioSampleSource>, AudioSourceError>
    startConvertingSource(const std::filesystem::path& file, int targetSampleRate) const;

    // The file read where it lies when its samples need no conversion to `targetSampleRate`
    // (InPlaceWavAudioSampleSource); null when they do, or when libsndfile cannot open it, so that the conversion
    // answers for it as for any other file.
    std::unique_ptr<InPlaceWavAudioSampleSource> openInPlace(const std::filesystem::path& file,
                                                             int targetSampleRate) const;

    // Called on the converting thread after each piece with the samples converted so far; a
    // failure fails the conversion. Lets tests hold a conversion mid-file (until `stop`) or fail it.
    using ConversionHook = std::function<std::expected<void, AudioSourceError>(std::int64_t converted,
                                                                               std::stop_token stop)>;
    void setConversionHook(ConversionHook hook) { m_conversionHook = std::move(hook); }

    // Output frames of one conversion call for a 16384-frame input piece: ceil(output × 16384 ÷
    // input), at least 1024.
    static std::uint32_t outputBufferCapacity(double inputRate, double outputRate) noexcept;

    const std::optional<std::filesystem::path>& temporaryDirectory() const noexcept { return m_temporaryDirectory; }

private:
    AppLogger m_logger{"AudioSourceFactory"};
    std::optional<std::filesystem::path> m_temporaryDirectory;
    ConversionHook m_conversionHook;
};

}  // namespace vocalbrook
