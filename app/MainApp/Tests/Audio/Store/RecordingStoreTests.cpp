#include "Audio/Store/RecordingStore.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

using namespace storetest;

namespace {

struct StoreFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    fs::path sources = folder / "capture";
    fs::path store = folder / "store";

    void SetUp() override { fs::create_directories(sources); }

    RecordingStore keyedStore() const { return RecordingStore(store, keyed(key)); }
    RecordingStore plainStore() const { return RecordingStore(store, keyless()); }

    // The plaintext of a stored file, through the reader.
    std::vector<std::uint8_t> plaintext(const fs::path& stored) const
    {
        auto reader = RecordingReader::open(stored, key);
        EXPECT_TRUE(reader) << (reader ? "" : reader.error().userMessage());
        if (!reader) return {};
        auto bytes = (*reader)->read(0, std::size_t((*reader)->plaintextSize()));
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }
};

TEST_F(StoreFixture, IngestLandsEachTrackUnderItsExactNameWithAndWithoutAKey)
{
    struct Case {
        const char* name;
        bool withKey;
        bool keepSource;
        const char* suffix;
    };
    const Case cases[] = {
        {"sealed, consumed", true, false, ".sealed"},
        {"sealed, kept", true, true, ".sealed"},
        {"plain, moved", false, false, ""},
        {"plain, copied", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(store);
        const fs::path mix = speechWav(sources / "m.wav");
        const fs::path app = toneWav(sources / "a.wav");
        const fs::path mic = speechWav(sources / "c.wav", "yes");
        const fs::path raw = sources / "r.tmp";
        writeBytes(raw, randomBytes(4000));
        const auto mixBytes = readBytes(mix);
        const auto rawBytes = readBytes(raw);
        const std::map<ArtifactKind, std::vector<std::uint8_t>> sourceBytes {
            {ArtifactKind::mix, mixBytes}, {ArtifactKind::app, readBytes(app)},
            {ArtifactKind::mic, readBytes(mic)}, {ArtifactKind::appRaw, rawBytes}};
        const RecordingStore recordings = c.withKey ? keyedStore() : plainStore();

        // Each file is reported whole under its final name, before the next one is begun: the
        // storing pass starts reading a track back while later ones are still being sealed.
        std::vector<RecordingStore::Ingested::File> heard;
        const auto landed = recordings.ingest({{ArtifactKind::mix, mix, c.keepSource},
                                               {ArtifactKind::app, app, c.keepSource},
                                               {ArtifactKind::mic, mic, c.keepSource},
                                               {ArtifactKind::appRaw, raw, c.keepSource}},
                                              "20250301_101500", [&](const RecordingStore::Ingested::File& file) {
                                                  EXPECT_EQ(plaintext(store / file.relPath), sourceBytes.at(file.kind))
                                                      << file.relPath;
                                                  const auto inStore = std::distance(
                                                      fs::directory_iterator(store / "recordings"), {});
                                                  EXPECT_EQ(inStore, std::ptrdiff_t(heard.size() + 1)) << file.relPath;
                                                  heard.push_back(file);
                                              });
        EXPECT_EQ(heard, landed.files);

        const std::string s = c.suffix;
        ASSERT_EQ(landed.files.size(), 4u);
        EXPECT_EQ(landed.relPath(ArtifactKind::mix), "recordings/20250301_101500_mix.wav" + s);
        EXPECT_EQ(landed.relPath(ArtifactKind::app), "recordings/20250301_101500_app.wav" + s);
        EXPECT_EQ(landed.relPath(ArtifactKind::mic), "recordings/20250301_101500_mic.wav" + s);
        EXPECT_EQ(landed.relPath(ArtifactKind::appRaw), "recordings/20250301_101500_app16k_raw.tmp" + s);
        EXPECT_EQ(landed.relPath(ArtifactKind::mix16k), std::nullopt);
        for (const auto& file : landed.files) {
            EXPECT_EQ(file.seal.has_value(), c.withKey) << file.relPath;
            EXPECT_EQ(modeOf(store / file.relPath), 0600u) << file.relPath;
            EXPECT_FALSE(fs::exists(store / (file.relPath + ".partial")));
        }
        EXPECT_EQ(modeOf(store / "recordings"), 0700u);
        EXPECT_EQ(fs::exists(mix), c.keepSource);
        EXPECT_EQ(fs::exists(raw), c.keepSource);
        EXPECT_EQ(plaintext(store / *landed.relPath(ArtifactKind::mix)), mixBytes);
        EXPECT_EQ(plaintext(store / *landed.relPath(ArtifactKind::appRaw)), rawBytes);
        if (c.withKey) {
            EXPECT_EQ(landed.files[0].seal->plaintextSize, mixBytes.size());
            EXPECT_EQ(landed.files[0].seal->chunkSize, 65536u);
        }
        for (const auto& source : {mix, app, mic, raw}) fs::remove(source);
    }
}

TEST_F(StoreFixture, IngestEdgeCases)
{
    // Nothing to land creates nothing.
    EXPECT_TRUE(keyedStore().ingest({}, "s").files.empty());
    EXPECT_FALSE(fs::exists(store / "recordings"));

    // A non-audio kind and an unreadable source fail alone; the others land. The working copies
    // carry their own suffixes.
    const fs::path mix16k = toneWav(sources / "w.wav");
    const fs::path sidecar = sources / "side.json";
    writeBytes(sidecar, {'{', '}'});
    const auto landed = plainStore().ingest({{ArtifactKind::sidecar, sidecar, false},
                                             {ArtifactKind::mic, sources / "missing.wav", false},
                                             {ArtifactKind::mix16k, mix16k, true}},
                                            "s");
    ASSERT_EQ(landed.files.size(), 1u);
    EXPECT_EQ(landed.files[0].relPath, "recordings/s_16k.wav");
    EXPECT_TRUE(fs::exists(sidecar));

    // The same source twice lands once.
    const fs::path app = toneWav(sources / "a.wav");
    const auto twice = plainStore().ingest({{ArtifactKind::app, app, true}, {ArtifactKind::mic, sources / "./a.wav", true}}, "t");
    ASSERT_EQ(twice.files.size(), 1u);
    EXPECT_EQ(twice.files[0].kind, ArtifactKind::app);

    // A file already in the store keeps its own name and header.
    const auto sealedOne = keyedStore().ingest({{ArtifactKind::mix, app, true}}, "u");
    const fs::path inStore = store / sealedOne.files[0].relPath;
    const auto again = keyedStore().ingest({{ArtifactKind::mix, inStore, false}}, "other");
    ASSERT_EQ(again.files.size(), 1u);
    EXPECT_EQ(again.files[0], sealedOne.files[0]);
    EXPECT_TRUE(fs::exists(inStore));

    // An already sealed source is placed unchanged with its header, never sealed twice; without a
    // key it lands under the plain name with no header.
    const fs::path outside = sources / "sealed-copy";
    fs::copy_file(inStore, outside);
    const auto unchanged = keyedStore().ingest({{ArtifactKind::mic, outside, true}}, "v");
    EXPECT_EQ(unchanged.files[0].seal, sealedOne.files[0].seal);
    EXPECT_EQ(readBytes(store / unchanged.files[0].relPath), readBytes(inStore));
    const auto plainName = plainStore().ingest({{ArtifactKind::mic, outside, true}}, "v");
    EXPECT_EQ(plainName.files[0].relPath, "recordings/v_mic.wav");
    EXPECT_EQ(plainName.files[0].seal, std::nullopt);
}

TEST_F(StoreFixture, ALandingThatFailsKeepsTheEarlierFile)
{
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        const RecordingStore recordings = withKey ? keyedStore() : plainStore();
        const fs::path first = speechWav(sources / "first.wav");
        const auto earlier = recordings.ingest({{ArtifactKind::mix, first, true}}, "s");
        ASSERT_EQ(earlier.files.size(), 1u);
        const auto before = readBytes(store / earlier.files[0].relPath);

        // The second source vanishes before it is read: nothing may have been removed first.
        const auto failed = recordings.ingest({{ArtifactKind::mix, sources / "gone.wav", false}}, "s");
        EXPECT_TRUE(failed.files.empty());
        EXPECT_EQ(readBytes(store / earlier.files[0].relPath), before);
        EXPECT_FALSE(fs::exists(store / (earlier.files[0].relPath + ".partial")));

        // A later success replaces it.
        const fs::path second = toneWav(sources / "second.wav");
        const auto replaced = recordings.ingest({{ArtifactKind::mix, second, true}}, "s");
        ASSERT_EQ(replaced.files.size(), 1u);
        EXPECT_EQ(replaced.files[0].relPath, earlier.files[0].relPath);
        EXPECT_EQ(plaintext(store / replaced.files[0].relPath), readBytes(second));
    }
}

TEST_F(StoreFixture, HeadersAndRelativePaths)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool looksSealed;
        bool headerFails;
    };
    const std::vector<std::uint8_t> magic(SealedArtifactHeader::magic.begin(), SealedArtifactHeader::magic.end());
    const Case cases[] = {
        {"empty", {}, false, false},
        {"seven bytes", {'T', 'L', 'H', 'W', 'S', 'E', 'A'}, false, false},
        {"just the magic", magic, true, true},
        {"a WAV", readBytes(toneWav(sources / "t.wav")), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = sources / "probe";
        writeBytes(file, c.bytes);
        EXPECT_EQ(RecordingStore::looksSealed(file), c.looksSealed);
        const auto header = RecordingStore::storedHeader(file);
        EXPECT_EQ(!header, c.headerFails);
        if (c.headerFails) {
            EXPECT_EQ(header.error().sealed->kind, SealedArtifactError::Kind::malformed);
        } else {
            EXPECT_EQ(*header, std::nullopt);
        }
    }
    EXPECT_FALSE(RecordingStore::looksSealed(sources / "missing"));

    const RecordingStore slash(folder / "store/", keyless());
    const RecordingStore bare(folder / "store", keyless());
    for (const RecordingStore* s : {&slash, &bare}) {
        EXPECT_EQ(s->relativePath(folder / "store/recordings/a_mix.wav"), "recordings/a_mix.wav");
        EXPECT_EQ(s->relativePath(folder / "elsewhere/b.wav"), "b.wav");
        EXPECT_EQ(s->relativePath(folder / "store/./recordings/../recordings/c.wav"), "recordings/c.wav");
    }
}

TEST_F(StoreFixture, ReadableCopyRunsOnThePlaintextAndLeavesNoScratch)
{
    const fs::path wav = speechWav(sources / "s.wav");
    const auto sealedFile = keyedStore().ingest({{ArtifactKind::mix, wav, true}}, "s").files.at(0);
    const fs::path sealed = store / sealedFile.relPath;

    fs::path seen;
    const auto onPlain = keyedStore().withReadableCopy(wav, [&](const fs::path& p) -> std::expected<int, RecordingStoreError> {
        seen = p;
        return 1;
    });
    EXPECT_TRUE(onPlain);
    EXPECT_EQ(seen, wav);

    const auto onSealed =
        keyedStore().withReadableCopy(sealed, [&](const fs::path& p) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
            seen = p;
            EXPECT_EQ(modeOf(p), 0600u);
            return readBytes(p);
        });
    ASSERT_TRUE(onSealed);
    EXPECT_EQ(*onSealed, readBytes(wav));
    EXPECT_EQ(seen.parent_path(), RecordingStore::launchScratchDir());
    EXPECT_FALSE(fs::exists(seen));

    bool ran = false;
    const auto noKey = plainStore().withReadableCopy(sealed, [&](const fs::path&) -> std::expected<int, RecordingStoreError> {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().sealed->kind, SealedArtifactError::Kind::keyUnavailable);
    EXPECT_FALSE(ran);
}

TEST_F(StoreFixture, ImportCopiesOrSealsAndNeverTouchesTheSource)
{
    const fs::path chosen = speechWav(sources / "talk.wav");
    const auto original = readBytes(chosen);

    const auto sealed = keyedStore().importFile({ArtifactKind::mix, chosen, false}, "s");
    ASSERT_TRUE(sealed.file) << sealed.error.value_or("");
    EXPECT_EQ(sealed.file->relPath, "recordings/s_mix.wav.sealed");
    EXPECT_EQ(sealed.file->seal->plaintextSize, original.size());
    EXPECT_EQ(readBytes(chosen), original);
    EXPECT_EQ(modeOf(store / sealed.file->relPath), 0600u);

    // Again: the stored file stands and is reported as it is.
    EXPECT_EQ(keyedStore().importFile({ArtifactKind::mix, chosen, false}, "s"), sealed);

    const auto plain = plainStore().importFile({ArtifactKind::mix, chosen, false}, "p");
    ASSERT_TRUE(plain.file);
    EXPECT_EQ(plain.file->relPath, "recordings/p_mix.wav");
    EXPECT_EQ(plain.file->seal, std::nullopt);
    EXPECT_EQ(readBytes(store / plain.file->relPath), original);

    // An already sealed source keeps its own header; without a key it is stored under the plain
    // name but still recorded with its header.
    const fs::path sealedSource = store / sealed.file->relPath;
    const auto resealed = keyedStore().importFile({ArtifactKind::app, sealedSource, false}, "q");
    EXPECT_EQ(resealed.file->seal, sealed.file->seal);
    const auto unkeyed = plainStore().importFile({ArtifactKind::app, sealedSource, false}, "r");
    EXPECT_EQ(unkeyed.file->relPath, "recordings/r_app.wav");
    EXPECT_EQ(unkeyed.file->seal, sealed.file->seal);

    const auto transcript = keyedStore().importFile({ArtifactKind::transcript, chosen, false}, "t");
    EXPECT_EQ(transcript.file, std::nullopt);
    EXPECT_EQ(transcript.error, RecordingStoreError::simple(RecordingStoreError::Kind::invalidFileName).userMessage());

    const auto missing = keyedStore().importFile({ArtifactKind::mic, sources / "none.wav", false}, "m");
    EXPECT_TRUE(missing.error);
    EXPECT_FALSE(fs::exists(store / "recordings/m_mic.wav.sealed.partial"));
    EXPECT_FALSE(fs::exists(store / "recordings/m_mic.wav.sealed"));
}

TEST(RecordingFileSuffix, SplitsOnlyTheThreeTrackSuffixes)
{
    using Split = RecordingFileSuffix::Split;
    const std::pair<const char*, std::optional<Split>> cases[] = {
        {"a_mix.wav", Split{"a", "_mix.wav"}},
        {"a_app.wav.sealed", Split{"a", "_app.wav"}},
        {"_mic.wav", Split{"", "_mic.wav"}},
        {"a_mix.wav_app.wav", Split{"a_mix.wav", "_app.wav"}},
        {"a.sealed", std::nullopt},
        {"a_16k.wav", std::nullopt},
        {"a_MIX.WAV", std::nullopt},
        {"a_mix.wav.sealed.sealed", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(RecordingFileSuffix::stripSuffix(name), expected) << name;
    }
}

}  // namespace
