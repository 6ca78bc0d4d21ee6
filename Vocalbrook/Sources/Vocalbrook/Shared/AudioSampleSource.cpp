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
#include <cstring>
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

// Reads the file piece by piece, averages its channels, resamples and writes the samples to `fd`.
// Returns how many samples were written.
std::expected<std::int64_t, Failure>
streamConvert(AudioFileReader& reader, std::optional<SampleRateConverter>& resampler, double outputRate, int fd)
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
        auto written = writeAll(fd, output.data(), output.size());
        if (!written) return written;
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
    const auto fail = [this](const Failure& failure) {
        if (failure.ownMessage) return std::unexpected(AudioSourceError::processingFailed(failure.text));
        const std::string text = "Streaming audio source creation failed: " + failure.text;
        m_logger.error(text);
        return std::unexpected(AudioSourceError::processingFailed(text));
    };

    auto reader = AudioFileReader::open(file);
    if (!reader) return fail(Failure{false, reader.error().userMessage()});
    const AudioFormat inputFormat = reader->processingFormat();
    const auto outputFormat = AudioFormat::make(targetSampleRate, 1);

    if (!m_temporaryDirectory) {
        return fail(own("Failed to create temporary audio buffer: no private work folder is set"));
    }
    const std::optional<UUID> uuid = UUID::random();
    if (!uuid) return fail(own("Failed to create temporary audio buffer: no random name could be made"));
    const fs::path path = *m_temporaryDirectory / ("vocalbrook-streaming-" + uuid->uuidString() + ".raw");
    if (auto folder = ensureFolder(*m_temporaryDirectory); !folder) {
        return fail(own("Failed to create temporary audio buffer at " + path.string()));
    }
    // Owner-only from the first byte; O_EXCL never reuses a file someone else put there.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return fail(own("Failed to create temporary audio buffer at " + path.string()));
    RemoveUnlessKept removal(path);

    std::optional<SampleRateConverter> resampler;
    if (!outputFormat) {
        return fail(own("Unsupported audio format " + inputFormat.description() + "; failed to create converter"));
    }
    if (inputFormat.sampleRate != outputFormat->sampleRate) {
        auto made = SampleRateConverter::make(inputFormat.sampleRate, outputFormat->sampleRate);
        if (!made) {
            return fail(own("Unsupported audio format " + inputFormat.description() + "; failed to create converter"));
        }
        resampler.emplace(std::move(*made));
    }

    m_logger.debug("Streaming conversion " + numbertext::shortest(inputFormat.sampleRate) + "Hz×"
                   + std::to_string(inputFormat.channelCount) + "ch → " + numbertext::shortest(outputFormat->sampleRate)
                   + "Hz×" + std::to_string(outputFormat->channelCount) + "ch");

    const auto written = streamConvert(*reader, resampler, outputFormat->sampleRate, fd.get());
    if (!written) {
        const Failure& failure = written.error();
        const std::string description
            = failure.ownMessage ? AudioSourceError::processingFailed(failure.text).userMessage() : failure.text;
        m_logger.error("Streaming conversion failed before file mapping: " + description);
        return fail(failure);
    }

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

}  // namespace vocalbrook
