#include "Meetings/SpeakerRepair/SpeakerRepairAudio.h"

#include "Audio/AudioMixer.h"
#include "Audio/Store/RecordingStore.h"
#include "DSP/MicLeakSuppressor.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include "SyntheticSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sealed and plain tracks of a short recording, and a root for the working folders.
class SpeakerRepairAudioPreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root);
        app = tone("app.wav", 440, 0.3F);
        mic = tone("mic.wav", 660, 0.2F);
        ASSERT_TRUE(SealedRecordingWriter::seal(app, folder.path() / "app.sealed", key));
        ASSERT_TRUE(SealedRecordingWriter::seal(mic, folder.path() / "mic.sealed", key));
    }

    fs::path tone(const std::string& name, double hertz, float level, int rate = 48'000, int seconds = 2)
    {
        std::vector<float> samples(static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = level * float(std::sin(2 * M_PI * hertz * double(i) / rate));
        }
        const fs::path file = folder.path() / name;
        EXPECT_TRUE(AudioMixer::saveWAV(samples, rate, file));
        return file;
    }

    std::vector<fs::path> leftovers() const
    {
        std::vector<fs::path> found;
        for (const fs::path& where : {root, RecordingStore::launchScratchDir()}) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(where, ignored)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    SpeakerRepairAudio::FolderRoot folderRoot()
    {
        return [this]() -> std::expected<fs::path, std::string> { return root; };
    }

    TemporaryFolder folder;
    fs::path root = folder.path() / "scratch";
    VaultRootKey key = VaultRootKey::generate();
    fs::path app, mic;
};

std::vector<std::uint8_t> bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(SpeakerRepairAudioPreparation, SealedTracksGiveTwoCopiesAndARebuiltMix)
{
    // A stored mix that cannot be read shows it is never looked at.
    std::ofstream(folder.path() / "mix.wav") << "not audio";
    const auto prepared = SpeakerRepairAudio::prepare(
        {folder.path() / "mix.wav", folder.path() / "app.sealed", folder.path() / "mic.sealed"}, key, folderRoot());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(prepared->directory.filename().string().starts_with("meeting-speaker-repair-"));
    EXPECT_EQ(fs::status(prepared->directory).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const fs::path& file : {prepared->mix, *prepared->app, *prepared->mic}) {
        SCOPED_TRACE(file.filename().string());
        const auto loaded = AudioMixer::loadAudioAsFloat32(file, folder.path());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->sampleRate, 16'000);
        EXPECT_NEAR(double(loaded->samples.size()), 32'000, 50);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path decrypted = RecordingStore::launchScratchDir();
    EXPECT_TRUE(!fs::exists(decrypted) || fs::is_empty(decrypted)) << "no decrypted copy outlives its conversion";
    SpeakerRepairAudio::discard(*prepared);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SpeakerRepairAudioPreparation, ASealedTrackConvertsToWhatItsPlainTrackGives)
{
    // Read straight from the sealed file, on a thread ahead of the conversion: chunks that split
    // frames and blocks, several channels, tracks many blocks long and a track already at the
    // working rate all give the bytes the plain file converts to in one thread.
    const auto sox = [this](const std::string& name, const std::string& synth) {
        const fs::path file = folder.path() / name;
        EXPECT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 16 " + file.string() + " synth " + synth).c_str()), 0);
        return file;
    };
    struct Case {
        const char* name;
        fs::path plain;
        std::uint32_t chunkSize;
    };
    const Case cases[] = {
        {"mono 48 kHz, small chunks", tone("short.wav", 440, 0.3F, 48'000), 4099},
        {"stereo 44.1 kHz", sox("stereo.wav", "3 sine 300 sine 500"), SealedArtifactHeader::recordingChunkSize},
        {"mono 48 kHz, many blocks", tone("long.wav", 440, 0.3F, 48'000, 40), SealedArtifactHeader::recordingChunkSize},
        {"stereo noise, many blocks", sox("noise.wav", "25 pinknoise whitenoise"), 7919},
        {"already 16 kHz", tone("working.wav", 440, 0.3F, 16'000), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sealed = folder.path() / (c.plain.stem().string() + ".sealed");
        ASSERT_TRUE(SealedRecordingWriter::seal(c.plain, sealed, key, c.chunkSize));
        const auto prepared = SpeakerRepairAudio::prepare({sealed, std::nullopt, std::nullopt}, key, folderRoot());
        ASSERT_TRUE(prepared) << prepared.error();
        const fs::path converted = folder.path() / (c.plain.stem().string() + "_direct.wav");
        ASSERT_TRUE(AudioMixer::resampleFile(c.plain, converted, 16'000, folder.path()));
        EXPECT_EQ(bytes(prepared->mix), bytes(converted));
        EXPECT_EQ(fs::status(prepared->mix).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        SpeakerRepairAudio::discard(*prepared);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SpeakerRepairAudioPreparation, OneTrackReadThroughFFmpegMakesTheMix)
{
    const fs::path ogg = folder.path() / "mic.ogg";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + mic.string() + " " + ogg.string()).c_str()), 0);
    const auto prepared = SpeakerRepairAudio::prepare({std::nullopt, std::nullopt, ogg}, std::nullopt, folderRoot());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_FALSE(prepared->app);
    EXPECT_FALSE(prepared->mic);
    EXPECT_TRUE(fs::exists(prepared->mix));
    EXPECT_EQ(AudioMixer::loadAudioAsFloat32(prepared->mix, folder.path())->sampleRate, 16'000);
}

TEST_F(SpeakerRepairAudioPreparation, FailuresLeaveNoFolderAndNoDecryptedCopy)
{
    std::ofstream(folder.path() / "broken.wav") << "not audio at all";
    struct Case {
        const char* name;
        SpeakerRepairSources sources;
        std::optional<VaultRootKey> key;
    };
    const Case cases[] = {
        {"microphone unreadable", {std::nullopt, folder.path() / "app.sealed", folder.path() / "broken.wav"}, key},
        {"app unreadable", {std::nullopt, folder.path() / "broken.wav", folder.path() / "mic.sealed"}, key},
        {"no key for the sealed mix", {folder.path() / "app.sealed", std::nullopt, std::nullopt}, std::nullopt},
        {"wrong key", {folder.path() / "app.sealed", std::nullopt, std::nullopt}, VaultRootKey::generate()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepared = SpeakerRepairAudio::prepare(c.sources, c.key, folderRoot());
        EXPECT_FALSE(prepared);
        EXPECT_TRUE(leftovers().empty());
    }
    const auto none = SpeakerRepairAudio::prepare({}, key, folderRoot());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "The original recording is unavailable. You can still rename existing speakers.");
}

TEST_F(SpeakerRepairAudioPreparation, ATrackDamagedPartWayFailsWithNothingLeft)
{
    // The damage is found by the reading thread many blocks in, while the conversion runs on.
    const fs::path plain = tone("damaged.wav", 440, 0.3F, 48'000, 30);
    const fs::path sealed = folder.path() / "damaged.sealed";
    ASSERT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));
    auto content = bytes(sealed);
    content[content.size() * 3 / 4] ^= 0x40;
    std::ofstream(sealed, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(content.data()),
                                                                    std::streamsize(content.size()));
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "app track of two" : "the only track");
        const SpeakerRepairSources sources = dual ? SpeakerRepairSources {std::nullopt, sealed, folder.path() / "mic.sealed"}
                                                  : SpeakerRepairSources {sealed, std::nullopt, std::nullopt};
        const auto prepared = SpeakerRepairAudio::prepare(sources, key, folderRoot());
        ASSERT_FALSE(prepared);
        EXPECT_FALSE(prepared.error().empty());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SpeakerRepairAudioPreparation, ACancelledConversionStopsWithNothingLeft)
{
    const fs::path plain = tone("cancelled.wav", 440, 0.3F, 48'000, 60);
    const fs::path sealed = folder.path() / "cancelled.sealed";
    ASSERT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "before it starts" : "while it runs");
        CancellationToken cancel;
        if (early) {
            cancel.cancel();
        }
        // Cancelled from another thread once the working folder exists, whatever the conversion has reached.
        std::jthread canceller([&] {
            while (!early && leftovers().empty()) {
                std::this_thread::yield();
            }
            cancel.cancel();
        });
        const auto prepared = SpeakerRepairAudio::prepare({sealed, std::nullopt, std::nullopt}, key, folderRoot(), cancel);
        canceller.join();
        if (!early && prepared) {
            SpeakerRepairAudio::discard(*prepared);  // finished before the cancel arrived
            continue;
        }
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), RecordingStoreError::simple(RecordingStoreError::Kind::cancelled).userMessage());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SpeakerRepairAudioPreparation, ASkippedLeakCleanUpLeavesTheMicrophoneAsConverted)
{
    // Identical tracks: the suppressor declines, and the copy must stay byte for byte.
    const auto prepared = SpeakerRepairAudio::prepare({std::nullopt, app, app}, std::nullopt, folderRoot());
    ASSERT_TRUE(prepared) << prepared.error();
    const fs::path converted = folder.path() / "direct.wav";
    ASSERT_TRUE(AudioMixer::resampleFile(app, converted, 16'000, folder.path()));
    EXPECT_EQ(bytes(*prepared->mic), bytes(converted));
}

TEST_F(SpeakerRepairAudioPreparation, ACleanedMicrophoneAndItsMixAreTheFilesTheCopiesReadBackWouldGive)
{
    // A call at 48 kHz whose app audio leaks into the microphone 25 ms late; the owner speaks
    // from second 5 to second 8, so the clean-up has leak-only stretches to learn from.
    const int rate = 48'000;
    const auto callApp = synthetic::speechLike(12 * std::size_t(rate), rate, 0.4F, 51);
    auto callMic = synthetic::throughRoom(callApp, {{1200, 0.08F}, {1440, -0.03F}});
    const auto owner = synthetic::speechLike(3 * std::size_t(rate), rate, 0.5F, 52);
    const auto floor = synthetic::whiteNoise(callMic.size(), 1e-4F, 53);
    for (std::size_t i = 0; i < callMic.size(); ++i) {
        callMic[i] += floor[i] + (i >= 5 * std::size_t(rate) && i < 8 * std::size_t(rate) ? owner[i - 5 * std::size_t(rate)] : 0.0F);
    }
    const fs::path appPlain = folder.path() / "call_app.wav";
    const fs::path micPlain = folder.path() / "call_mic.wav";
    ASSERT_TRUE(AudioMixer::saveWAV(callApp, rate, appPlain));
    ASSERT_TRUE(AudioMixer::saveWAV(callMic, rate, micPlain));
    ASSERT_TRUE(SealedRecordingWriter::seal(appPlain, folder.path() / "call_app.sealed", key));
    ASSERT_TRUE(SealedRecordingWriter::seal(micPlain, folder.path() / "call_mic.sealed", key));

    const auto prepared = SpeakerRepairAudio::prepare(
        {std::nullopt, folder.path() / "call_app.sealed", folder.path() / "call_mic.sealed"}, key, folderRoot());
    ASSERT_TRUE(prepared) << prepared.error();

    // The same steps through files: convert each plain track, read both copies back, clean the
    // microphone's, write it, and mix the two files.
    const fs::path appCopy = folder.path() / "expected_app.wav";
    const fs::path micCopy = folder.path() / "expected_mic.wav";
    const fs::path mixCopy = folder.path() / "expected_mix.wav";
    ASSERT_TRUE(AudioMixer::resampleFile(appPlain, appCopy, 16'000, folder.path()));
    ASSERT_TRUE(AudioMixer::resampleFile(micPlain, micCopy, 16'000, folder.path()));
    const auto appRead = AudioMixer::loadAudioAsFloat32(appCopy, folder.path());
    const auto micRead = AudioMixer::loadAudioAsFloat32(micCopy, folder.path());
    ASSERT_TRUE(appRead && micRead);
    MicLeakSuppressor suppressor;
    const auto cleaned = suppressor.clean(micRead->samples, appRead->samples, 16'000, 0.0);
    ASSERT_TRUE(cleaned.samples) << "the fixture must give the clean-up something to remove";
    ASSERT_TRUE(AudioMixer::saveWAV(*cleaned.samples, 16'000, micCopy));
    ASSERT_TRUE(AudioMixer::mix(appCopy, micCopy, mixCopy, 0.0, 16'000));

    EXPECT_EQ(bytes(*prepared->app), bytes(appCopy));
    EXPECT_EQ(bytes(*prepared->mic), bytes(micCopy));
    EXPECT_EQ(bytes(prepared->mix), bytes(mixCopy));
    SpeakerRepairAudio::discard(*prepared);
}
