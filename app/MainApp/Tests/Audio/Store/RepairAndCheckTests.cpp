#include "Audio/Store/RecordingStore.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "StoreTestSupport.h"
#include "Support/AppPaths.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

using namespace storetest;

namespace {

struct RepairFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    fs::path store = folder / "store";
    RecordingStore keyedStore() const { return RecordingStore(store, keyed(key)); }
    RecordingStore plainStore() const { return RecordingStore(store, keyless()); }

    fs::path sealedCopy(const fs::path& plain, const char* name)
    {
        EXPECT_TRUE(SealedRecordingWriter::seal(plain, folder / name, key));
        return folder / name;
    }

    std::vector<std::uint8_t> plaintext(const fs::path& stored) const
    {
        auto reader = RecordingReader::open(stored, key);
        if (!reader) return {};
        return (*reader)->read(0, std::size_t((*reader)->plaintextSize())).value_or(std::vector<std::uint8_t>{});
    }

    // No work folder of the repairs is left in the private scratch folder.
    static std::vector<std::string> repairFolders()
    {
        std::vector<std::string> left;
        for (const auto& name : namesIn(AppPaths::current().scratchDir)) {
            if (name.starts_with("tallyhollow-raw-repair-") || name.starts_with("tallyhollow-wav-repair-")) left.push_back(name);
        }
        return left;
    }
};

TEST_F(RepairFixture, CheckWAVSniffsContentNotNames)
{
    const fs::path speech = speechWav(folder / "speech.wav");
    const fs::path headerOnly = folder / "empty.wav";
    ASSERT_TRUE(AudioMixer::saveWAV({}, 16000, headerOnly));
    const fs::path text = folder / "notes_mix.wav";
    writeBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    // An imported M4A is stored as "_mix.wav"; it is valid audio all the same.
    const fs::path m4a = folder / "talk_mix.wav";
    shell("ffmpeg -loglevel error -f lavfi -i sine=frequency=300:duration=1 -c:a aac -f ipod " + quoted(m4a));

    const fs::path sealed = sealedCopy(speech, "s_mix.wav.sealed");
    auto bytes = readBytes(sealed);
    auto shortBytes = bytes;
    shortBytes.pop_back();
    writeBytes(folder / "short.sealed", shortBytes);
    auto flipped = bytes;
    flipped[44 + 100] ^= 0x40;
    writeBytes(folder / "flipped.sealed", flipped);

    struct Case {
        const char* name;
        fs::path file;
        bool withKey;
        RecordingStore::WAVCheck expected;
    };
    using enum RecordingStore::WAVCheck;
    const Case cases[] = {
        {"plain speech", speech, false, valid},
        {"header and no frames", headerOnly, false, invalid},
        {"text under a WAV name", text, false, invalid},
        {"M4A under _mix.wav", m4a, false, valid},
        {"missing", folder / "missing.wav", false, invalid},
        {"sealed", sealed, true, valid},
        {"sealed one byte short", folder / "short.sealed", true, invalid},
        {"sealed without a key", sealed, false, unverifiable},
        {"sealed with a flipped chunk byte", folder / "flipped.sealed", true, unverifiable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingStore s = c.withKey ? keyedStore() : plainStore();
        EXPECT_EQ(s.checkWAV(c.file), c.expected);
        EXPECT_EQ(s.isValidWAV(c.file), c.expected == valid);
    }
}

// The scratch folder of this launch refused (open to others) for as long as it lives.
class RefusedScratch {
public:
    RefusedScratch() : m_folder(RecordingStore::scratchDirectory().value()) { fs::permissions(m_folder, fs::perms(0755)); }
    ~RefusedScratch() { fs::permissions(m_folder, fs::perms(0700)); }
    RefusedScratch(const RefusedScratch&) = delete;
    RefusedScratch& operator=(const RefusedScratch&) = delete;

private:
    fs::path m_folder;
};

TEST_F(RepairFixture, SealedAppTracksAreCheckedWithoutAScratchCopy)
{
    // Five seconds at 16 kHz span several sealed chunks, so damage past the header is reachable.
    const fs::path tone = toneWav(folder / "tone.wav", 5.0);
    const fs::path silent = folder / "silent.wav";
    shell("sox -n -r 16000 -c 1 -b 16 " + quoted(silent) + " trim 0 2");
    const fs::path headerOnly = folder / "empty.wav";
    ASSERT_TRUE(AudioMixer::saveWAV({}, 16000, headerOnly));
    const fs::path text = folder / "notes.wav";
    writeBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const fs::path m4a = folder / "talk.m4a";
    shell("ffmpeg -loglevel error -f lavfi -i sine=frequency=300:duration=1 -c:a aac -f ipod " + quoted(m4a));

    const fs::path good = sealedCopy(tone, "good_app.wav.sealed");
    const auto bytes = readBytes(good);
    ASSERT_GT(bytes.size(), 2 * std::size_t(SealedArtifactHeader::recordingChunkSize));
    auto shortBytes = bytes;
    shortBytes.resize(bytes.size() - 1);
    writeBytes(folder / "short_app.wav.sealed", shortBytes);
    auto lateFlip = bytes;
    lateFlip[bytes.size() - 100] ^= 0x40;  // inside the last chunk, far from the WAV header
    writeBytes(folder / "late_app.wav.sealed", lateFlip);
    auto earlyFlip = bytes;
    earlyFlip[SealedArtifactHeader::encodedSize + 20] ^= 0x40;
    writeBytes(folder / "early_app.wav.sealed", earlyFlip);

    struct Case {
        const char* name;
        fs::path file;
        RecordingStore::WAVCheck verdict;
        RecordingStore::WAVCheck withoutScratch;  // what only the FFmpeg libraries read needs a file
    };
    using enum RecordingStore::WAVCheck;
    const Case cases[] = {
        {"good", good, valid, valid},
        {"silent", sealedCopy(silent, "silent_app.wav.sealed"), valid, valid},
        {"header and no frames", sealedCopy(headerOnly, "empty_app.wav.sealed"), invalid, invalid},
        {"one byte short", folder / "short_app.wav.sealed", invalid, invalid},
        {"damaged in the last chunk", folder / "late_app.wav.sealed", unverifiable, unverifiable},
        {"damaged in the header's chunk", folder / "early_app.wav.sealed", unverifiable, unverifiable},
        {"text", sealedCopy(text, "text_app.wav.sealed"), invalid, unverifiable},
        {"M4A", sealedCopy(m4a, "m4a_app.wav.sealed"), valid, unverifiable},
        {"missing", folder / "missing_app.wav.sealed", invalid, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyedStore().checkWAV(c.file), c.verdict);
        // The old route's own verdict on the plaintext, where one can be made.
        const auto copied = keyedStore().withReadableCopy(
            c.file, [](const fs::path& plaintext) -> std::expected<bool, RecordingStoreError> {
                return isReadableAudioFile(plaintext);
            });
        if (copied) {
            EXPECT_EQ(*copied, c.verdict == valid);
        }
    }
    const RefusedScratch refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", scratch folder refused");
        EXPECT_EQ(keyedStore().checkWAV(c.file), c.withoutScratch);
    }
    EXPECT_EQ(plainStore().checkWAV(good), unverifiable);  // no key
}

TEST_F(RepairFixture, RepairAppRawStoresUnderAFreshStemAndLeavesNoWorkFolder)
{
    // Two seconds of raw 16 kHz float samples as the tap writes them, sealed like a stored one.
    const auto tone = [] {
        std::vector<float> samples(32000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(double(i) * 0.05));
        return samples;
    }();
    std::vector<std::uint8_t> raw(tone.size() * sizeof(float));
    std::memcpy(raw.data(), tone.data(), raw.size());
    writeBytes(folder / "raw.tmp", raw);
    const fs::path sealedRaw = sealedCopy(folder / "raw.tmp", "s_app16k_raw.tmp.sealed");
    const fs::path mic = speechWav(folder / "mic.wav");

    struct Case {
        const char* name;
        std::optional<fs::path> mic;
        bool replaceMix;
    };
    const Case cases[] = {{"app only", std::nullopt, false}, {"app and mix", std::nullopt, true}, {"with a mic", mic, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto repaired = keyedStore().repairAppRaw(sealedRaw, c.mic, 0.2, c.mic.has_value(), c.replaceMix);
        ASSERT_TRUE(repaired) << repaired.error().userMessage();
        const auto app = repaired->relPath(ArtifactKind::app);
        ASSERT_TRUE(app);
        EXPECT_TRUE(std::regex_match(*app, std::regex("recordings/[0-9a-f]{16}_app\\.wav\\.sealed"))) << *app;
        EXPECT_EQ(repaired->relPath(ArtifactKind::mix).has_value(), c.replaceMix);
        EXPECT_EQ(repaired->files.size(), c.replaceMix ? 2u : 1u);  // the built mic is not stored
        EXPECT_EQ(keyedStore().checkWAV(store / *app), RecordingStore::WAVCheck::valid);
        EXPECT_EQ(repairFolders(), std::vector<std::string>{});
    }
    EXPECT_TRUE(fs::exists(sealedRaw));  // what the repair replaces is the caller's to remove

    // No usable app audio: the build step gives no app WAV and nothing is stored.
    writeBytes(folder / "empty.tmp", {});
    const auto before = namesIn(store / "recordings");
    const auto failed = keyedStore().repairAppRaw(folder / "empty.tmp", std::nullopt, 0, false, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RecordingStoreError::Kind::noAudioData);
    EXPECT_EQ(namesIn(store / "recordings"), before);
    EXPECT_EQ(repairFolders(), std::vector<std::string>{});
}

TEST_F(RepairFixture, RepairAppWAV)
{
    const fs::path app = sealedCopy(speechWav(folder / "app.wav"), "s_app.wav.sealed");
    const auto repaired = keyedStore().repairAppWAV(app, std::nullopt, 0, true);
    ASSERT_TRUE(repaired) << repaired.error().userMessage();
    // Without a mic the new mix is the app track itself, byte for byte before sealing.
    EXPECT_EQ(plaintext(store / *repaired->relPath(ArtifactKind::mix)), readBytes(folder / "app.wav"));
    EXPECT_EQ(plaintext(store / *repaired->relPath(ArtifactKind::app)), readBytes(folder / "app.wav"));

    const auto mixed = keyedStore().repairAppWAV(app, speechWav(folder / "mic.wav", "hello"), 0.1, true);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(keyedStore().checkWAV(store / *mixed->relPath(ArtifactKind::mix)), RecordingStore::WAVCheck::valid);

    writeBytes(folder / "bad_app.wav", {'n', 'o'});
    const auto before = namesIn(store / "recordings");
    const auto failed = keyedStore().repairAppWAV(folder / "bad_app.wav", std::nullopt, 0, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RecordingStoreError::Kind::noAudioData);
    EXPECT_EQ(namesIn(store / "recordings"), before);
    EXPECT_EQ(repairFolders(), std::vector<std::string>{});
}

TEST_F(RepairFixture, ExportWritesOwnerOnlyPlaintextIntoANewFolder)
{
    const fs::path speech = speechWav(folder / "speech.wav");
    const fs::path sealed = sealedCopy(speech, "s_mix.wav.sealed");
    const fs::path destination = folder / "exports" / "new" / "Weekly sync.wav";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(keyedStore().exportDecryptedCopy(sealed, destination));
        EXPECT_EQ(readBytes(destination), readBytes(speech));
        EXPECT_EQ(modeOf(destination), 0600u);
    }
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"Weekly sync.wav"});

    const auto noKey = plainStore().exportDecryptedCopy(sealed, folder / "exports" / "other.wav");
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().sealed->kind, SealedArtifactError::Kind::keyUnavailable);
    EXPECT_FALSE(fs::exists(folder / "exports" / "other.wav.partial"));
}

}  // namespace
