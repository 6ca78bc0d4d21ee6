#include "Naming/UI/SpeakerSnippetFiles.h"

#include "Audio/AudioMixer.h"
#include "Audio/Store/RecordingReader.h"
#include "Audio/Store/RecordingStore.h"
#include "Meetings/Playback/MeetingAudioSource.h"
#include "Support/FileSystem.h"
#include "Vault/OwnerOnlyFile.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace SpeakerSnippetFiles {

namespace {

struct Span {
    std::int64_t first = 0;
    std::int64_t count = 0;
};

// Whole frames cut toward zero, clamped to the recording.
Span spanOf(const SpeakerNamingData::Segment& segment, double offset, int rate, std::int64_t total)
{
    const auto start = static_cast<std::int64_t>(std::trunc((offset + segment.start) * rate));
    const auto end = static_cast<std::int64_t>(std::trunc((offset + segment.end) * rate));
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t last = std::min(total, end);
    return {first, std::max<std::int64_t>(last - first, 0)};
}

// Closes the source on every path once it was opened, failures included.
struct ClosedOnExit {
    MeetingAudioSource& source;
    ~ClosedOnExit() { source.close(); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> prepareFolder(const std::filesystem::path& workDir)
{
    const auto folder = workDir / folderName;
    if (auto made = ensurePrivateFolder(folder, ExistingFolder::makeOwnerOnly); !made) {
        return std::unexpected(made.error().userMessage());
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    if (error) {
        return std::unexpected(error.message());
    }
    return folder;
}

std::expected<std::optional<Written>, std::string> writeSnippet(const std::filesystem::path& file,
                                                                 const SpeakerNamingData::Segment& segment,
                                                                 const RecordingStore* store, double offset,
                                                                 const std::filesystem::path& folder,
                                                                 const std::filesystem::path& scratchDir)
{
    std::vector<float> mono;
    int rate = 0;
    if (!store) {
        auto loaded = AudioMixer::loadAudioAsFloat32(file, scratchDir);
        if (!loaded) {
            return std::unexpected(loaded.error().userMessage());
        }
        rate = loaded->sampleRate;
        const Span span = spanOf(segment, offset, rate, std::int64_t(loaded->samples.size()));
        if (span.count == 0) {
            return std::optional<Written> {};
        }
        mono.assign(loaded->samples.begin() + span.first, loaded->samples.begin() + span.first + span.count);
    } else {
        auto reader = RecordingReader::open(file, store->currentKey());
        if (!reader) {
            return std::unexpected(reader.error().userMessage());
        }
        auto opened = MeetingAudioSource::open(std::move(*reader));
        if (!opened) {
            return std::unexpected(opened.error().userMessage());
        }
        const std::unique_ptr<MeetingAudioSource> source = std::move(*opened);
        const ClosedOnExit closing {*source};
        rate = source->sampleRate();
        const Span span = spanOf(segment, offset, rate, source->frameCount());
        if (span.count == 0) {
            return std::optional<Written> {};
        }
        if (auto sought = source->seek(span.first); !sought) {
            return std::unexpected(sought.error().userMessage());
        }
        mono.reserve(std::size_t(span.count));
        PlanarAudioBuffer block;  // every read reuses its storage
        while (std::int64_t(mono.size()) < span.count) {
            const auto wanted = std::uint32_t(std::min<std::int64_t>(span.count - std::int64_t(mono.size()), 1 << 20));
            auto read = source->readInto(wanted, block);
            if (!read) {
                return std::unexpected(read.error().userMessage());
            }
            if (*read == 0 || block.channels.empty()) {
                break;
            }
            const auto& channels = block.channels;
            const auto frames = std::size_t(*read);
            const auto channelCount = float(channels.size());
            for (std::size_t frame = 0; frame < frames; ++frame) {
                float sum = 0;
                for (const auto& channel : channels) {
                    sum += channel[frame];
                }
                mono.push_back(sum / channelCount);
            }
        }
        if (mono.empty()) {
            return std::optional<Written> {};
        }
    }
    if (auto made = ensurePrivateFolder(folder); !made) {
        return std::unexpected(made.error().userMessage());
    }
    const auto target = folder / (QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".wav");
    if (auto saved = AudioMixer::saveWAV(mono, rate, target); !saved) {
        return std::unexpected(saved.error().userMessage());
    }
    if (auto restricted = restrictToOwner(target); !restricted) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        return std::unexpected(restricted.error().userMessage());
    }
    return Written {target, double(mono.size()) / double(rate)};
}

}  // namespace SpeakerSnippetFiles
