#include "Meetings/SpeakerRepair/SpeakerRepairAudio.h"

#include "Audio/AudioMixer.h"
#include "Audio/RecordingReader.h"
#include "Audio/RecordingStore.h"
#include "DSP/MicLeakSuppressor.h"
#include "Meetings/SpeakerRepair/SpeakerRepairLog.h"

#include <QUuid>

#include <future>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace SpeakerRepairAudio {

namespace {

std::expected<void, std::string> convert(const fs::path& source, const fs::path& destination,
                                         const std::optional<VaultRootKey>& key, const fs::path& folder,
                                         const CancellationToken& cancel)
{
    if (RecordingStore::looksSealed(source)) {
        auto reader = RecordingReader::open(source, key);
        if (!reader) {
            return std::unexpected(reader.error().userMessage());
        }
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

void ownerOnly(const fs::path& file)
{
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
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
        auto micTask = std::async(std::launch::async, [&, micCancel]() mutable {
            return convert(*sources.mic, mic, key, folder, micCancel);
        });
        auto appDone = convert(*sources.app, app, key, folder, cancel);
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
        removeMicLeak(mic, app);
        if (auto mixed = AudioMixer::mix(app, mic, audio.mix, 0.0, sampleRate); !mixed) {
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

void removeMicLeak(const fs::path& mic, const fs::path& app)
{
    const auto logFailure = [](const std::string& description) {
        qCCritical(speakerRepairLog, "speaker_repair_leak_suppression_failed error=%s — repairing against the raw mic track",
                   description.c_str());
    };
    const fs::path folder = mic.parent_path();
    // The two tracks are read side by side.
    auto appLoading = std::async(std::launch::async, [&] { return AudioMixer::loadAudioAsFloat32(app, folder); });
    auto micAudio = AudioMixer::loadAudioAsFloat32(mic, folder);
    auto appAudio = appLoading.get();
    if (!micAudio) {
        logFailure(micAudio.error().userMessage());
        return;
    }
    if (!appAudio) {
        logFailure(appAudio.error().userMessage());
        return;
    }
    MicLeakSuppressor suppressor;
    const auto outcome = suppressor.suppress(micAudio->samples, appAudio->samples, micAudio->sampleRate, 0.0);
    if (outcome.report.skipped) {
        return;
    }
    if (auto saved = AudioMixer::saveWAV(outcome.samples, micAudio->sampleRate, mic); !saved) {
        logFailure(saved.error().userMessage());
    }
}

void discard(const std::optional<PreparedSpeakerRepairAudio>& audio)
{
    if (audio) {
        std::error_code ignored;
        fs::remove_all(audio->directory, ignored);
    }
}

}  // namespace SpeakerRepairAudio
