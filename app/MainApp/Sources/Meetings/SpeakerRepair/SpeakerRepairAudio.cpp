#include "Meetings/SpeakerRepair/SpeakerRepairAudio.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Audio/Store/RecordingReader.h"
#include "Audio/Store/RecordingStore.h"
#include "DSP/MicLeakSuppressor.h"
#include "Audio/StreamingResampler.h"
#include "Meetings/SpeakerRepair/SpeakerRepairLog.h"
#include "Support/DiskSpace.h"

#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <span>
#include <sndfile.h>
#include <thread>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace SpeakerRepairAudio {

namespace {

void ownerOnly(const fs::path& file)
{
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
}

// libsndfile reads a sealed recording's plaintext straight from its reader, so no decrypted
// copy of the whole recording is ever written.
struct SealedSource {
    RecordingReader* reader = nullptr;
    std::uint64_t position = 0;
    std::optional<RecordingStoreError> error;
};

sf_count_t sealedLength(void* user)
{
    return sf_count_t(static_cast<SealedSource*>(user)->reader->plaintextSize());
}

sf_count_t sealedSeek(sf_count_t offset, int whence, void* user)
{
    auto* source = static_cast<SealedSource*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = sf_count_t(source->position);
    } else if (whence == SEEK_END) {
        base = sf_count_t(source->reader->plaintextSize());
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (offset < -base) {
        return -1;
    }
    source->position = std::uint64_t(base + offset);
    return sf_count_t(source->position);
}

sf_count_t sealedRead(void* into, sf_count_t count, void* user)
{
    auto* source = static_cast<SealedSource*>(user);
    if (count <= 0) {
        return 0;
    }
    auto got = source->reader->readInto(source->position, {static_cast<std::uint8_t*>(into), std::size_t(count)});
    if (!got) {
        source->error = got.error();
        return 0;
    }
    source->position += *got;
    return sf_count_t(*got);
}

sf_count_t sealedWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sealedTell(void* user)
{
    return sf_count_t(static_cast<SealedSource*>(user)->position);
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};

// The plaintext as it is: a recording already at the working rate is copied, not re-encoded.
std::expected<void, std::string> copyPlaintext(RecordingReader& reader, const fs::path& destination,
                                               const CancellationToken& cancel)
{
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    ownerOnly(destination);
    std::vector<std::uint8_t> block(1 << 20);
    for (std::uint64_t offset = 0; offset < reader.plaintextSize();) {
        if (cancel.isCancelled()) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled).userMessage());
        }
        auto got = reader.readInto(offset, block);
        if (!got) {
            return std::unexpected(got.error().userMessage());
        }
        if (*got == 0) {
            break;
        }
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(*got));
        offset += *got;
    }
    out.close();
    if (!out) {
        return std::unexpected(std::string("Couldn't write a working copy of the recording."));
    }
    return {};
}

constexpr std::size_t blockFrames = 1 << 16;  // the blocks a converted file goes through

// Reads a recording's blocks on a thread of its own, at most `depth` ahead of whoever converts
// them; the buffers go round rather than being allocated per block. Going out of scope stops the
// reading and waits for it, so the file it reads may close after.
class ReadAhead {
public:
    using Block = std::vector<float>;
    // Fills buffers from take() and passes them to hand() until the end or a failure.
    using Reader = std::function<std::expected<void, std::string>(ReadAhead&)>;

    ReadAhead(std::size_t depth, Reader read)
    {
        for (std::size_t i = 0; i < depth; ++i) {
            m_spare.emplace_back();
        }
        m_thread = std::thread([this, read = std::move(read)] {
            auto outcome = read(*this);
            const std::lock_guard lock(m_mutex);
            m_outcome = std::move(outcome);
            m_ended = true;
            m_changed.notify_all();
        });
    }
    ~ReadAhead() { (void)finish(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The reading side: an empty buffer, none once the converter has stopped.
    std::optional<Block> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || !m_spare.empty(); });
        if (m_stopped) {
            return std::nullopt;
        }
        Block block = std::move(m_spare.front());
        m_spare.pop_front();
        return block;
    }
    void hand(Block block)
    {
        const std::lock_guard lock(m_mutex);
        m_filled.push_back(std::move(block));
        m_changed.notify_all();
    }

    // The converting side: the next block in order, none after the last one.
    std::optional<Block> next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended || !m_filled.empty(); });
        if (m_filled.empty()) {
            return std::nullopt;
        }
        Block block = std::move(m_filled.front());
        m_filled.pop_front();
        return block;
    }
    void giveBack(Block block)
    {
        const std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(block));
        m_changed.notify_all();
    }
    // Stops the reading, waits for it and gives how it ended.
    std::expected<void, std::string> finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_spare;
    std::deque<Block> m_filled;
    bool m_stopped = false;
    bool m_ended = false;
    std::expected<void, std::string> m_outcome;
    std::thread m_thread;
};

// Reads a recording into blocks of one channel, each full but the last: a failure, or a stop,
// ends the reading early.
std::expected<void, std::string> readBlocks(SNDFILE* file, const SealedSource& source, std::size_t channels,
                                            ReadAhead& into, const CancellationToken& cancel)
{
    std::vector<float> interleaved(channels == 1 ? 0 : blockFrames * channels);
    for (bool ended = false; !ended;) {
        if (cancel.isCancelled()) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled).userMessage());
        }
        auto block = into.take();
        if (!block) {
            return {};
        }
        block->resize(blockFrames);
        std::size_t filled = 0;
        while (filled < blockFrames) {
            float* target = channels == 1 ? block->data() + filled : interleaved.data();
            const sf_count_t got = sf_readf_float(file, target, sf_count_t(blockFrames - filled));
            if (source.error) {
                return std::unexpected(source.error->userMessage());
            }
            if (sf_error(file) != SF_ERR_NO_ERROR) {
                return std::unexpected(std::string("Couldn't read the recording: ") + sf_strerror(file));
            }
            if (got <= 0) {
                ended = true;
                break;
            }
            if (channels > 1) {
                // The plain channel average, as every other reader of a track takes it.
                const float scale = 1.0F / float(channels);
                for (std::size_t f = 0; f < std::size_t(got); ++f) {
                    float sum = 0;
                    for (std::size_t c = 0; c < channels; ++c) {
                        sum += interleaved[f * channels + c];
                    }
                    (*block)[filled + f] = sum * scale;
                }
            }
            filled += std::size_t(got);
        }
        if (filled == 0) {
            break;
        }
        block->resize(filled);
        into.hand(std::move(*block));
    }
    return {};
}

// The samples of a working copy as they read back from it, when the conversion kept them.
using Kept = std::optional<std::vector<float>>;

// A sealed recording libsndfile can read, decrypted, converted and written in one stream: the
// same file as converting a decrypted copy (the converter sees the same blocks). None when
// libsndfile cannot read it, so the caller decrypts a copy for the other decoders. A converted
// track is also kept in `kept`, so the leak clean-up need not read it back.
std::optional<std::expected<void, std::string>> streamSealed(RecordingReader& reader, const fs::path& destination,
                                                             const CancellationToken& cancel, Kept* kept)
{
    SF_VIRTUAL_IO io {sealedLength, sealedSeek, sealedRead, sealedWrite, sealedTell};
    SealedSource source {&reader, 0, std::nullopt};
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &source));
    if (source.error) {
        return std::unexpected(source.error->userMessage());
    }
    if (!file || info.channels < 1 || info.samplerate <= 0) {
        return std::nullopt;
    }
    const std::uint64_t frames = std::uint64_t(std::max<sf_count_t>(info.frames, 0));
    const auto outputBytes = std::int64_t(frames * std::uint64_t(sampleRate) / std::uint64_t(info.samplerate) * 2 + 44);
    const DiskSpace space;
    if (!space.hasRoom(outputBytes, destination.parent_path(), 0)) {
        const VolumeCapacities capacities = space.read(destination.parent_path());
        return std::unexpected(
            RecordingStoreError::outOfSpace(
                outputBytes, DiskSpace::effectiveAvailable(capacities.important, capacities.plain).value_or(0))
                .userMessage());
    }
    if (info.samplerate == sampleRate) {
        file.reset();
        return copyPlaintext(reader, destination, cancel);
    }
    auto writer = WavFileWriter::create(destination, sampleRate);
    if (!writer) {
        return std::unexpected(writer.error().userMessage());
    }
    StreamingResampler resampler(info.samplerate, sampleRate);
    std::vector<float> stored;
    // Writes a block, and keeps it as the copy will read back when the track is kept.
    const auto append = [&](std::span<const float> converted) {
        std::span<float> into;
        if (kept) {
            stored.resize(stored.size() + converted.size());
            into = std::span<float>(stored).last(converted.size());
        }
        return writer->append(converted, into);
    };
    if (kept) {
        stored.reserve(std::size_t(frames * std::uint64_t(sampleRate) / std::uint64_t(info.samplerate)) + 1024);
    }
    // Reading (decryption and decoding) runs on its own thread, a few blocks ahead of the
    // conversion; the converter gets the same blocks as reading in turn would give it.
    ReadAhead reading(4, [&](ReadAhead& into) {
        return readBlocks(file.get(), source, std::size_t(info.channels), into, cancel);
    });
    std::vector<float> output;
    bool any = false;
    while (auto block = reading.next()) {
        if (cancel.isCancelled()) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled).userMessage());
        }
        any = true;
        resampler.process(*block, output);
        reading.giveBack(std::move(*block));
        if (auto appended = append(output); !appended) {
            return std::unexpected(appended.error().userMessage());
        }
        output.clear();
    }
    if (auto read = reading.finish(); !read) {
        return read;
    }
    if (any) {
        resampler.finish(output);
        if (auto appended = append(output); !appended) {
            return std::unexpected(appended.error().userMessage());
        }
    }
    if (auto finished = writer->finish(WavFileWriter::Durability::unsynced); !finished) {
        return std::unexpected(finished.error().userMessage());
    }
    if (kept) {
        *kept = std::move(stored);
    }
    return std::expected<void, std::string> {};
}

std::expected<void, std::string> convert(const fs::path& source, const fs::path& destination,
                                         const std::optional<VaultRootKey>& key, const fs::path& folder,
                                         const CancellationToken& cancel, Kept* kept = nullptr)
{
    if (RecordingStore::looksSealed(source)) {
        auto reader = RecordingReader::open(source, key);
        if (!reader) {
            return std::unexpected(reader.error().userMessage());
        }
        if (auto streamed = streamSealed(**reader, destination, cancel, kept)) {
            (*reader)->close();
            if (!*streamed) {
                std::error_code ignored;
                fs::remove(destination, ignored);
            }
            return *streamed;
        }
        // Other media inside: a decrypted copy that lives only for its conversion.
        auto copy = RecordingStore::materialise(**reader, DiskSpace(), cancel);
        (*reader)->close();
        if (!copy) {
            return std::unexpected(copy.error().userMessage());
        }
        auto converted = AudioMixer::resampleFile(*copy, destination, sampleRate, folder);
        RecordingStore::discard(*copy);
        if (!converted) {
            return std::unexpected(converted.error().userMessage());
        }
        return {};
    }
    if (auto converted = AudioMixer::resampleFile(source, destination, sampleRate, folder); !converted) {
        return std::unexpected(converted.error().userMessage());
    }
    return {};
}


// A working copy of `samples`, which then hold what the copy reads back as.
std::expected<void, AudioMixerError> writeStored(std::span<float> samples, int rate, const fs::path& destination)
{
    auto writer = WavFileWriter::create(destination, rate);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    for (std::size_t start = 0; start < samples.size(); start += blockFrames) {
        const auto block = samples.subspan(start, std::min(blockFrames, samples.size() - start));
        if (auto appended = writer->append(block, block); !appended) {
            return appended;
        }
    }
    return writer->finish(WavFileWriter::Durability::unsynced);
}

// The mix of the two tracks as they are stored, lined up at their starts: their average where
// both have samples, then the longer one alone.
std::expected<void, AudioMixerError> writeMix(std::span<const float> app, std::span<const float> mic,
                                              const fs::path& destination)
{
    auto writer = WavFileWriter::create(destination, sampleRate);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    std::vector<float> block;
    const std::size_t length = std::max(app.size(), mic.size());
    for (std::size_t start = 0; start < length; start += blockFrames) {
        const std::size_t end = std::min(start + blockFrames, length);
        block.resize(end - start);
        for (std::size_t i = start; i < end; ++i) {
            if (i < app.size() && i < mic.size()) {
                block[i - start] = (app[i] + mic[i]) * 0.5F;
            } else {
                block[i - start] = i < app.size() ? app[i] : mic[i];
            }
        }
        if (auto appended = writer->append(block); !appended) {
            return appended;
        }
    }
    return writer->finish(WavFileWriter::Durability::unsynced);
}

// Cleans the microphone copy of application audio in place, then mixes the two copies. The copy
// stays as converted when the suppressor declines or anything fails (logged). Tracks the
// conversion kept are used as they are; the others are read back from their copies.
std::expected<void, AudioMixerError> cleanAndMix(const fs::path& app, const fs::path& mic, const fs::path& mix,
                                                 Kept appKept, Kept micKept)
{
    const auto logFailure = [](const std::string& description) {
        qCCritical(speakerRepairLog, "speaker_repair_leak_suppression_failed error=%s — repairing against the raw mic track",
                   description.c_str());
    };
    const fs::path folder = mic.parent_path();
    const auto load = [&folder](const fs::path& file, Kept& kept) -> std::expected<AudioMixer::LoadedAudio, AudioMixerError> {
        if (kept) {
            return AudioMixer::LoadedAudio {std::move(*kept), sampleRate};
        }
        return AudioMixer::loadAudioAsFloat32(file, folder);
    };
    // Tracks read back are read side by side.
    auto appLoading = std::async(std::launch::async, [&] { return load(app, appKept); });
    auto micAudio = load(mic, micKept);
    auto appAudio = appLoading.get();
    if (!micAudio || !appAudio) {
        logFailure((micAudio ? appAudio.error() : micAudio.error()).userMessage());
        return AudioMixer::mix(app, mic, mix, 0.0, sampleRate);
    }
    // The mix of the copies as converted is written while the clean-up runs; a cleaned
    // microphone track writes it again.
    auto mixing = std::async(std::launch::async, [&] { return writeMix(appAudio->samples, micAudio->samples, mix); });
    MicLeakSuppressor suppressor;
    auto cleaned = suppressor.clean(micAudio->samples, appAudio->samples, micAudio->sampleRate, 0.0);
    auto mixed = mixing.get();
    if (cleaned.samples) {
        // Written over the converted copy; the mix takes the cleaned track as the copy holds it.
        if (auto saved = writeStored(*cleaned.samples, micAudio->sampleRate, mic); !saved) {
            logFailure(saved.error().userMessage());
        } else {
            micAudio->samples = std::move(*cleaned.samples);
            return writeMix(appAudio->samples, micAudio->samples, mix);
        }
    }
    return mixed;
}

}  // namespace

std::expected<fs::path, std::string> launchScratchRoot()
{
    auto folder = RecordingStore::scratchDirectory();
    if (!folder) {
        return std::unexpected(folder.error().userMessage());
    }
    return *folder;
}

std::expected<PreparedSpeakerRepairAudio, std::string> prepare(const SpeakerRepairSources& sources,
                                                               const std::optional<VaultRootKey>& key,
                                                               const FolderRoot& root, const CancellationToken& cancel)
{
    if (!sources.mix && !sources.app && !sources.mic) {
        return std::unexpected(userMessage(SpeakerRepairError::audioUnavailable));
    }
    auto parent = root();
    if (!parent) {
        return std::unexpected(parent.error());
    }
    const fs::path folder = *parent / (std::string(folderPrefix)
                                       + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return std::unexpected(std::string("Couldn't create a working folder for the recording."));
    }
    PreparedSpeakerRepairAudio audio {folder, folder / "mix_16k.wav"};
    const auto fail = [&](std::string message) -> std::expected<PreparedSpeakerRepairAudio, std::string> {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return std::unexpected(std::move(message));
    };

    if (sources.app && sources.mic) {
        const fs::path app = folder / "app_16k.wav";
        const fs::path mic = folder / "mic_16k.wav";
        // Both tracks at once; a failed app track stops the microphone's copy too.
        CancellationToken micCancel;
        const auto stopMic = cancel.onCancel([micCancel]() mutable { micCancel.cancel(); });
        Kept appSamples;
        Kept micSamples;
        auto micTask = std::async(std::launch::async, [&, micCancel]() mutable {
            return convert(*sources.mic, mic, key, folder, micCancel, &micSamples);
        });
        auto appDone = convert(*sources.app, app, key, folder, cancel, &appSamples);
        if (!appDone) {
            micCancel.cancel();
            (void)micTask.get();
            return fail(appDone.error());
        }
        if (auto micDone = micTask.get(); !micDone) {
            return fail(micDone.error());
        }
        ownerOnly(app);
        ownerOnly(mic);
        if (auto mixed = cleanAndMix(app, mic, audio.mix, std::move(appSamples), std::move(micSamples)); !mixed) {
            return fail(mixed.error().userMessage());
        }
        ownerOnly(audio.mix);
        audio.app = app;
        audio.mic = mic;
        return audio;
    }
    const fs::path& only = sources.mix ? *sources.mix : sources.app ? *sources.app : *sources.mic;
    if (auto converted = convert(only, audio.mix, key, folder, cancel); !converted) {
        return fail(converted.error());
    }
    ownerOnly(audio.mix);
    return audio;
}

void discard(const std::optional<PreparedSpeakerRepairAudio>& audio)
{
    if (audio) {
        std::error_code ignored;
        fs::remove_all(audio->directory, ignored);
    }
}

}  // namespace SpeakerRepairAudio
