#include "AudioSampleSource.h"

#include "AudioFileReader.h"
#include "NumberText.h"
#include "SampleRateConverter.h"
#include "UUID.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

namespace fs = std::filesystem;

// The read-only mapping of one finished temporary file; none for an empty file.
struct DiskBackedAudioSampleSource::Mapping {
    void* address = nullptr;
    std::size_t length = 0;

    Mapping(void* mappedAddress, std::size_t mappedLength) : address(mappedAddress), length(mappedLength) { }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        if (address) ::munmap(address, length);
    }
};

namespace {

// How a step of the disk-backed conversion failed: with a message of the factory's own
// (passed on as it is), or with a system or decoder error (wrapped before it reaches the caller).
struct Failure {
    bool ownMessage = false;
    std::string text;
};

Failure own(std::string text)
{
    return {true, std::move(text)};
}

Failure systemFailure(std::string_view call, int code)
{
    return {false, std::string(call) + ": " + std::strerror(code)};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);  // a second close on a failure path; its error is ignored
    }
    int get() const noexcept { return m_fd; }
    int release() noexcept { return std::exchange(m_fd, -1); }

    // The orderly close of the success path, whose error counts.
    std::expected<void, Failure> close()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) return std::unexpected(systemFailure("close", errno));
        return {};
    }

private:
    int m_fd = -1;
};

// Removes the temporary file unless the conversion got to the end: decoded meeting audio must
// not be left behind by a failure.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(fs::path path) : m_path(std::move(path)) { }
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    ~RemoveUnlessKept()
    {
        if (!m_kept) ::unlink(m_path.c_str());
    }
    void keep() noexcept { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};


std::expected<void, Failure> writeAll(int fd, const float* samples, std::size_t count)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    std::size_t remaining = count * sizeof(float);
    while (remaining > 0) {
        const ssize_t written = ::write(fd, bytes, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemFailure("write", errno));
        }
        bytes += written;
        remaining -= static_cast<std::size_t>(written);
    }
    return {};
}

// The folder for temporary sample files: made owner-only when it does not exist yet.
std::expected<void, Failure> ensureFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error)) return {};
    fs::create_directories(folder, error);
    if (error) return std::unexpected(Failure{false, "create folder: " + error.message()});
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return std::unexpected(Failure{false, "set folder permissions: " + error.message()});
    return {};
}

// Takes each converted piece; a failure ends the conversion with it.
using PieceSink = std::function<std::expected<void, Failure>(const float* samples, std::size_t count)>;

// Reads the file piece by piece, averages its channels, resamples and hands the samples to `sink`.
// Returns how many samples were handed over.
std::expected<std::int64_t, Failure>
streamConvert(AudioFileReader& reader, std::optional<SampleRateConverter>& resampler, double outputRate,
              const PieceSink& sink)
{
    const AudioFormat inputFormat = reader.processingFormat();
    auto input = AudioPCMBuffer::make(inputFormat, AudioSourceFactory::inputBufferFrames);
    if (!input) {
        return std::unexpected(own("Failed to allocate input buffer ("
                                   + std::to_string(AudioSourceFactory::inputBufferFrames) + " frames)"));
    }
    const auto estimate = static_cast<std::uint32_t>(
        std::ceil(outputRate * AudioSourceFactory::inputBufferFrames / inputFormat.sampleRate));
    const std::uint32_t capacity = std::max<std::uint32_t>(estimate, 1024);
    std::vector<float> mono;
    std::vector<float> output;
    try {
        mono.reserve(AudioSourceFactory::inputBufferFrames);
        output.reserve(capacity);
    } catch (const std::bad_alloc&) {
        return std::unexpected(own("Failed to allocate output buffer (" + std::to_string(estimate) + " frames)"));
    }

    std::int64_t total = 0;
    const auto flush = [&]() -> std::expected<void, Failure> {
        if (output.empty()) return {};
        auto taken = sink(output.data(), output.size());
        if (!taken) return taken;
        total += static_cast<std::int64_t>(output.size());
        output.clear();
        return {};
    };

    const std::uint32_t channels = inputFormat.channelCount;
    const float scale = 1.0f / static_cast<float>(channels);
    while (true) {
        const auto read = reader.read(*input, AudioSourceFactory::inputBufferFrames);
        if (!read) return std::unexpected(own("Failed while reading audio: " + read.error().userMessage()));
        if (*read == 0) break;
        const std::uint32_t frames = *read;
        if (channels == 1 && !resampler) {
            // Already what the file is to hold: handed over as read.
            if (auto taken = sink(input->floatChannelData(0), frames); !taken) return std::unexpected(taken.error());
            total += frames;
            continue;
        }
        mono.assign(input->floatChannelData(0), input->floatChannelData(0) + frames);
        for (std::uint32_t channel = 1; channel < channels; ++channel) {
            const float* data = input->floatChannelData(channel);
            for (std::uint32_t frame = 0; frame < frames; ++frame) mono[frame] += data[frame];
        }
        if (channels > 1) {
            for (float& sample : mono) sample *= scale;
        }
        if (resampler) {
            if (auto processed = resampler->process(mono, output, capacity); !processed) {
                return std::unexpected(own("Audio conversion failed: " + processed.error()));
            }
        } else {
            output.insert(output.end(), mono.begin(), mono.end());
        }
        if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    }
    while (resampler) {
        const auto drained = resampler->drain(output, capacity);
        if (!drained) return std::unexpected(own("Audio conversion failed: " + drained.error()));
        if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
        if (*drained == 0) break;
    }
    return total;
}

// Every failure of a conversion ends here: the factory's own messages pass as they are, anything
// else is logged and wrapped.
AudioSourceError sourceError(const Failure& failure, const AppLogger& logger)
{
    if (failure.ownMessage) return AudioSourceError::processingFailed(failure.text);
    const std::string text = "Streaming audio source creation failed: " + failure.text;
    logger.error(text);
    return AudioSourceError::processingFailed(text);
}

// A failure while samples were being converted, logged once more as such.
AudioSourceError conversionError(const Failure& failure, const AppLogger& logger)
{
    const std::string description
        = failure.ownMessage ? AudioSourceError::processingFailed(failure.text).userMessage() : failure.text;
    logger.error("Streaming conversion failed before file mapping: " + description);
    return sourceError(failure, logger);
}

// The steps both conversions take before the first sample: the reader, the owner-only temporary
// file (removed again when a later step fails) and the converter.
struct OpenedConversion {
    AudioFileReader reader;
    std::optional<SampleRateConverter> resampler;
    double outputRate = 0.0;
    fs::path path;
    int fd = -1;  // the caller owns it and the file from here on
};

std::expected<OpenedConversion, Failure> openConversion(const fs::path& file, int targetSampleRate,
                                                        const std::optional<fs::path>& temporaryDirectory,
                                                        const AppLogger& logger)
{
    auto reader = AudioFileReader::open(file);
    if (!reader) return std::unexpected(Failure{false, reader.error().userMessage()});
    const AudioFormat inputFormat = reader->processingFormat();
    const auto outputFormat = AudioFormat::make(targetSampleRate, 1);

    if (!temporaryDirectory) {
        return std::unexpected(own("Failed to create temporary audio buffer: no private work folder is set"));
    }
    const std::optional<UUID> uuid = UUID::random();
    if (!uuid) return std::unexpected(own("Failed to create temporary audio buffer: no random name could be made"));
    fs::path path = *temporaryDirectory / ("vocalbrook-streaming-" + uuid->uuidString() + ".raw");
    if (auto folder = ensureFolder(*temporaryDirectory); !folder) {
        return std::unexpected(own("Failed to create temporary audio buffer at " + path.string()));
    }
    // Owner-only from the first byte; O_EXCL never reuses a file someone else put there.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(own("Failed to create temporary audio buffer at " + path.string()));
    RemoveUnlessKept removal(path);

    std::optional<SampleRateConverter> resampler;
    const std::string unsupported
        = "Unsupported audio format " + inputFormat.description() + "; failed to create converter";
    if (!outputFormat) return std::unexpected(own(unsupported));
    if (inputFormat.sampleRate != outputFormat->sampleRate) {
        auto made = SampleRateConverter::make(inputFormat.sampleRate, outputFormat->sampleRate);
        if (!made) return std::unexpected(own(unsupported));
        resampler.emplace(std::move(*made));
    }

    logger.debug("Streaming conversion " + numbertext::shortest(inputFormat.sampleRate) + "Hz×"
                 + std::to_string(inputFormat.channelCount) + "ch → " + numbertext::shortest(outputFormat->sampleRate)
                 + "Hz×" + std::to_string(outputFormat->channelCount) + "ch");
    removal.keep();
    return OpenedConversion{std::move(*reader), std::move(resampler), outputFormat->sampleRate, std::move(path),
                            fd.release()};
}

struct DefaultFolder {
    std::mutex lock;
    std::optional<fs::path> folder;
};

DefaultFolder& defaultFolder()
{
    static DefaultFolder state;
    return state;
}

}  // namespace

std::string AudioSourceError::userMessage() const
{
    switch (kind) {
    case Kind::processingFailed: return "Processing failed: " + message;
    }
    return "Processing failed: " + message;
}

namespace {

// The copy rule both sources share.
void copyRange(const float* samples, std::int64_t sampleCount, float* into, std::int64_t offset, std::int64_t count)
{
    if (count <= 0 || sampleCount <= 0) return;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= sampleCount) return;
    const std::int64_t n = std::min(count, sampleCount - start);
    std::memcpy(into, samples + start, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace

std::expected<void, AudioSourceError> ArrayAudioSampleSource::copySamples(float* into, std::int64_t offset,
                                                                          std::int64_t count) const
{
    copyRange(m_samples.data(), sampleCount(), into, offset, count);
    return {};
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mapping, fs::path fileURL,
                                                         std::int64_t sampleCount)
    : m_mapping(std::move(mapping)), m_fileURL(std::move(fileURL)), m_sampleCount(sampleCount)
{
}

std::span<const std::byte> DiskBackedAudioSampleSource::mappedData() const noexcept
{
    if (!m_mapping || !m_mapping->address) return {};
    return {static_cast<const std::byte*>(m_mapping->address), m_mapping->length};
}

std::expected<void, AudioSourceError> DiskBackedAudioSampleSource::copySamples(float* into, std::int64_t offset,
                                                                               std::int64_t count) const
{
    if (!m_mapping || !m_mapping->address) return {};
    copyRange(static_cast<const float*>(m_mapping->address), m_sampleCount, into, offset, count);
    return {};
}

void DiskBackedAudioSampleSource::cleanup() const noexcept
{
    std::error_code ignored;
    fs::remove(m_fileURL, ignored);
}

std::string_view toString(AudioSource source) noexcept
{
    switch (source) {
    case AudioSource::microphone: return "microphone";
    case AudioSource::system: return "system";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioSource source)
{
    return os << toString(source);
}

AudioSourceFactory::AudioSourceFactory() : m_temporaryDirectory(defaultTemporaryDirectory()) { }

AudioSourceFactory::AudioSourceFactory(std::optional<fs::path> temporaryDirectory)
    : m_temporaryDirectory(std::move(temporaryDirectory))
{
}

void AudioSourceFactory::setDefaultTemporaryDirectory(fs::path folder)
{
    DefaultFolder& state = defaultFolder();
    const std::lock_guard guard(state.lock);
    state.folder = std::move(folder);
}

std::optional<fs::path> AudioSourceFactory::defaultTemporaryDirectory()
{
    {
        DefaultFolder& state = defaultFolder();
        const std::lock_guard guard(state.lock);
        if (state.folder) return state.folder;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / "vocalbrook";
    return std::nullopt;
}

std::uint32_t AudioSourceFactory::outputBufferCapacity(double inputRate, double outputRate) noexcept
{
    const auto estimate = static_cast<std::uint32_t>(std::ceil(outputRate * inputBufferFrames / inputRate));
    return std::max<std::uint32_t>(estimate, 1024);
}

std::expected<AudioSourceFactory::DiskBackedSource, AudioSourceError>
AudioSourceFactory::makeDiskBackedSource(const fs::path& file, int targetSampleRate) const
{
    const auto started = std::chrono::steady_clock::now();

    // Every failure ends here: the factory's own messages pass as they are, anything else is
    // logged and wrapped.
    const auto fail = [this](const Failure& failure) { return std::unexpected(sourceError(failure, m_logger)); };

    auto opened = openConversion(file, targetSampleRate, m_temporaryDirectory, m_logger);
    if (!opened) return fail(opened.error());
    FileDescriptor fd(opened->fd);
    RemoveUnlessKept removal(opened->path);
    const fs::path& path = opened->path;
    auto& reader = opened->reader;
    auto& resampler = opened->resampler;

    const auto written = streamConvert(reader, resampler, opened->outputRate,
                                       [&fd](const float* samples, std::size_t count) {
                                           return writeAll(fd.get(), samples, count);
                                       });
    if (!written) return std::unexpected(conversionError(written.error(), m_logger));

    if (::fsync(fd.get()) != 0) return fail(systemFailure("fsync", errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) return fail(systemFailure("fstat", errno));
    const auto byteCount = static_cast<std::size_t>(info.st_size);
    m_logger.debug("Streaming audio temp file size=" + std::to_string(byteCount) + " bytes");
    m_logger.debug("Streaming audio total samples=" + std::to_string(*written));

    std::shared_ptr<const DiskBackedAudioSampleSource::Mapping> mapping;
    if (byteCount > 0) {
        void* address = ::mmap(nullptr, byteCount, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) return fail(systemFailure("mmap", errno));
        mapping = std::make_shared<const DiskBackedAudioSampleSource::Mapping>(address, byteCount);
    }
    if (auto closed = fd.close(); !closed) return fail(closed.error());

    const auto mappedCount = static_cast<std::int64_t>(byteCount / DiskBackedAudioSampleSource::floatStride);
    if (mappedCount != *written) {
        m_logger.warning("Mapped sample count mismatch (reported=" + std::to_string(mappedCount)
                         + ", tracked=" + std::to_string(*written) + "); continuing");
    }
    removal.keep();
    const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return DiskBackedSource{DiskBackedAudioSampleSource(std::move(mapping), path, mappedCount), loadDuration};
}

struct ConvertingAudioSampleSource::State {
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    std::int64_t ready = 0;
    bool complete = false;
    std::optional<AudioSourceError> failure;
    std::optional<double> seconds;
};

ConvertingAudioSampleSource::ConvertingAudioSampleSource(Passkey, fs::path fileURL, int fd,
                                                         std::int64_t expectedSampleCount)
    : m_fileURL(std::move(fileURL))
    , m_fd(fd)
    , m_expectedSampleCount(expectedSampleCount)
    , m_state(std::make_unique<State>())
{
}

ConvertingAudioSampleSource::~ConvertingAudioSampleSource()
{
    if (m_converter.joinable()) {
        m_converter.request_stop();
        m_converter.join();
    }
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_fileURL.c_str());
}

std::int64_t ConvertingAudioSampleSource::sampleCount() const
{
    const std::lock_guard guard(m_state->mutex);
    return m_state->ready;
}

std::optional<double> ConvertingAudioSampleSource::conversionSeconds() const
{
    const std::lock_guard guard(m_state->mutex);
    return m_state->seconds;
}

std::expected<void, AudioSourceError> ConvertingAudioSampleSource::copySamples(float* into, std::int64_t offset,
                                                                               std::int64_t count) const
{
    if (count <= 0) return {};
    const std::int64_t ready = sampleCount();
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= ready) return {};
    // Samples below `ready` were written before it was raised: a read finds them in the file.
    auto* bytes = reinterpret_cast<char*>(into);
    auto remaining = static_cast<std::size_t>(std::min(count, ready - start)) * sizeof(float);
    auto at = static_cast<off_t>(start * static_cast<std::int64_t>(sizeof(float)));
    while (remaining > 0) {
        const ssize_t got = ::pread(m_fd, bytes, remaining, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return std::unexpected(AudioSourceError::processingFailed(std::string("read: ") + std::strerror(errno)));
        }
        if (got == 0) {
            return std::unexpected(AudioSourceError::processingFailed("read: the temporary audio file is short"));
        }
        bytes += got;
        at += got;
        remaining -= static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<SampleAvailability, AudioSourceError>
ConvertingAudioSampleSource::waitForSamples(std::int64_t minimum, std::stop_token stop) const
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, stop, [&] { return state.complete || state.failure || state.ready >= minimum; });
    if (state.failure) return std::unexpected(*state.failure);
    return SampleAvailability{state.ready, state.complete};
}

std::expected<std::unique_ptr<ConvertingAudioSampleSource>, AudioSourceError>
AudioSourceFactory::startConvertingSource(const fs::path& file, int targetSampleRate) const
{
    const auto started = std::chrono::steady_clock::now();
    auto opened = openConversion(file, targetSampleRate, m_temporaryDirectory, m_logger);
    if (!opened) return std::unexpected(sourceError(opened.error(), m_logger));
    const double inputRate = opened->reader.processingFormat().sampleRate;
    const auto expected = static_cast<std::int64_t>(
        std::ceil(opened->outputRate / inputRate * static_cast<double>(opened->reader.length())));
    auto source = std::make_unique<ConvertingAudioSampleSource>(ConvertingAudioSampleSource::Passkey{}, opened->path,
                                                                opened->fd, std::max<std::int64_t>(expected, 0));
    ConvertingAudioSampleSource::State& state = *source->m_state;
    const int fd = opened->fd;
    source->m_converter = std::jthread([&state, fd, conversion = std::move(*opened), logger = m_logger,
                                        hook = m_conversionHook, started](std::stop_token stop) mutable {
        std::int64_t convertedSoFar = 0;
        const PieceSink sink = [&](const float* samples, std::size_t count) -> std::expected<void, Failure> {
            if (stop.stop_requested()) return std::unexpected(own("stopped"));
            auto written = writeAll(fd, samples, count);
            if (!written) return written;
            convertedSoFar += static_cast<std::int64_t>(count);
            {
                const std::lock_guard guard(state.mutex);
                state.ready = convertedSoFar;
            }
            state.changed.notify_all();
            if (hook) {
                if (auto hooked = hook(convertedSoFar, stop); !hooked) return std::unexpected(own(hooked.error().message));
            }
            return {};
        };
        const auto converted = streamConvert(conversion.reader, conversion.resampler, conversion.outputRate, sink);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::optional<AudioSourceError> failure;
        if (!converted && !stop.stop_requested()) failure = conversionError(converted.error(), logger);
        {
            const std::lock_guard guard(state.mutex);
            state.complete = converted.has_value();
            state.failure = std::move(failure);
            if (state.complete) state.seconds = seconds;
        }
        state.changed.notify_all();
    });
    return source;
}

}  // namespace vocalbrook
