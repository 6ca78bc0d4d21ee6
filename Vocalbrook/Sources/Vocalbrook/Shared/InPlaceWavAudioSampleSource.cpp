#include "AudioSampleSource.h"

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

struct InPlaceWavAudioSampleSource::SoundFile {
    int fd = -1;
    SNDFILE* handle = nullptr;
    std::mutex readLock;

    SoundFile() = default;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile()
    {
        if (handle) sf_close(handle);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Whether the samples are what a recogniser takes as they are; every other file is converted.
bool readableAsItIs(const SF_INFO& info)
{
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    return (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && info.channels == 1 && info.frames > 0
        && (encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_FLOAT);
}

}  // namespace

InPlaceWavAudioSampleSource::InPlaceWavAudioSampleSource(Passkey, std::unique_ptr<SoundFile> file,
                                                         std::int64_t sampleCount)
    : m_file(std::move(file)), m_sampleCount(sampleCount)
{
}

InPlaceWavAudioSampleSource::~InPlaceWavAudioSampleSource() = default;

std::expected<void, AudioSourceError> InPlaceWavAudioSampleSource::copySamples(float* into, std::int64_t offset,
                                                                               std::int64_t count) const
{
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (count <= 0 || start >= m_sampleCount) return {};
    const std::int64_t n = std::min(count, m_sampleCount - start);
    // 16-bit samples come back scaled by 1/32768, as the conversion scales them.
    const std::lock_guard lock(m_file->readLock);
    if (sf_seek(m_file->handle, start, SEEK_SET) != start) {
        return std::unexpected(AudioSourceError::processingFailed("read: the audio file is short"));
    }
    const sf_count_t got = sf_readf_float(m_file->handle, into, n);
    if (got != n) {
        if (sf_error(m_file->handle) != SF_ERR_NO_ERROR) {
            return std::unexpected(
                AudioSourceError::processingFailed(std::string("read: ") + sf_strerror(m_file->handle)));
        }
        return std::unexpected(AudioSourceError::processingFailed("read: the audio file is short"));
    }
    return {};
}

std::unique_ptr<InPlaceWavAudioSampleSource> AudioSourceFactory::openInPlace(const std::filesystem::path& file,
                                                                             int targetSampleRate) const
{
    auto sound = std::make_unique<InPlaceWavAudioSampleSource::SoundFile>();
    sound->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (sound->fd < 0) return nullptr;
    struct stat status { };
    if (::fstat(sound->fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    SF_INFO info{};
    // The descriptor stays ours: libsndfile does not close it.
    sound->handle = sf_open_fd(sound->fd, SFM_READ, &info, SF_FALSE);
    if (!sound->handle) return nullptr;
    if (!readableAsItIs(info) || info.samplerate != targetSampleRate) return nullptr;
    const auto sampleCount = static_cast<std::int64_t>(info.frames);
    m_logger.debug("Reading the recording in place: " + std::to_string(sampleCount) + " samples");
    return std::make_unique<InPlaceWavAudioSampleSource>(InPlaceWavAudioSampleSource::Passkey{}, std::move(sound),
                                                         sampleCount);
}

}  // namespace vocalbrook
