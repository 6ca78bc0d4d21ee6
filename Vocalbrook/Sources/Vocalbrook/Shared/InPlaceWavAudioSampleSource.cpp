#include "AudioSampleSource.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

namespace {

// One open handle on the file: its own descriptor, so its own position.
struct Reader {
    int fd = -1;
    SNDFILE* handle = nullptr;
    SF_INFO info{};

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader()
    {
        if (handle) sf_close(handle);
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// A seek and a read go together, so a handle serves one reader at a time. Chunk workers read side
// by side: each borrows an idle handle or opens another on the same file (not the same path,
// which may have been replaced since), up to one per simultaneous reader.
struct InPlaceWavAudioSampleSource::SoundFile {
    // The descriptor the header was read through, and what it said; its reader lives as long as this.
    int fd = -1;
    SF_INFO info{};
    std::mutex lock;
    std::condition_variable returned;
    std::vector<std::unique_ptr<Reader>> idle;
    bool moreFailed = false;  // another handle could not be opened: readers take turns

    std::unique_ptr<Reader> openAnother() const
    {
        auto reader = std::make_unique<Reader>();
        reader->fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
        if (reader->fd < 0) return nullptr;
        reader->handle = sf_open_fd(reader->fd, SFM_READ, &reader->info, SF_FALSE);
        if (!reader->handle || reader->info.frames != info.frames || reader->info.format != info.format
            || reader->info.channels != info.channels) {
            return nullptr;
        }
        return reader;
    }

    std::unique_ptr<Reader> borrow()
    {
        std::unique_lock guard(lock);
        if (idle.empty() && !moreFailed) {
            if (auto another = openAnother()) return another;
            moreFailed = true;
        }
        returned.wait(guard, [this] { return !idle.empty(); });
        auto reader = std::move(idle.back());
        idle.pop_back();
        return reader;
    }

    void giveBack(std::unique_ptr<Reader> reader)
    {
        {
            const std::lock_guard guard(lock);
            idle.push_back(std::move(reader));
        }
        returned.notify_one();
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
    struct Borrowed {
        SoundFile& file;
        std::unique_ptr<Reader> reader;
        ~Borrowed() { file.giveBack(std::move(reader)); }
    };
    const Borrowed borrowed{*m_file, m_file->borrow()};
    SNDFILE* handle = borrowed.reader->handle;
    if (sf_seek(handle, start, SEEK_SET) != start) {
        return std::unexpected(AudioSourceError::processingFailed("read: the audio file is short"));
    }
    const sf_count_t got = sf_readf_float(handle, into, n);
    if (got != n) {
        if (sf_error(handle) != SF_ERR_NO_ERROR) {
            return std::unexpected(AudioSourceError::processingFailed(std::string("read: ") + sf_strerror(handle)));
        }
        return std::unexpected(AudioSourceError::processingFailed("read: the audio file is short"));
    }
    return {};
}

std::unique_ptr<InPlaceWavAudioSampleSource> AudioSourceFactory::openInPlace(const std::filesystem::path& file,
                                                                             int targetSampleRate) const
{
    auto reader = std::make_unique<Reader>();
    reader->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader->fd < 0) return nullptr;
    struct stat status { };
    if (::fstat(reader->fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    // The descriptor stays ours: libsndfile does not close it.
    reader->handle = sf_open_fd(reader->fd, SFM_READ, &reader->info, SF_FALSE);
    if (!reader->handle) return nullptr;
    const SF_INFO& info = reader->info;
    if (!readableAsItIs(info) || info.samplerate != targetSampleRate) return nullptr;
    const auto sampleCount = static_cast<std::int64_t>(info.frames);
    auto sound = std::make_unique<InPlaceWavAudioSampleSource::SoundFile>();
    sound->fd = reader->fd;
    sound->info = info;
    sound->idle.push_back(std::move(reader));
    m_logger.debug("Reading the recording in place: " + std::to_string(sampleCount) + " samples");
    return std::make_unique<InPlaceWavAudioSampleSource>(InPlaceWavAudioSampleSource::Passkey{}, std::move(sound),
                                                         sampleCount);
}

}  // namespace vocalbrook
