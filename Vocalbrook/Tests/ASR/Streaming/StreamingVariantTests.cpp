// The streaming variant catalogue and its chunk sizes.

#include <Vocalbrook/ASR/StreamingAsrManager.h>

#include <gtest/gtest.h>

namespace vocalbrook::varianttest {

namespace v = streamingModelVariant;

TEST(StreamingVariants, ElevenVariantsInListingOrderWithTheirFamiliesAndRepositories)
{
    struct Row {
        std::string_view raw;
        StreamingEngineFamily family;
        Repo repository;
        std::optional<StreamingChunkSize> eou;
        std::optional<NemotronChunkSize> nemotron;
    };
    const Row rows[] = {
        {"parakeet-eou-160ms", StreamingEngineFamily::parakeetEou, Repo::parakeetEou160, StreamingChunkSize::ms160, {}},
        {"parakeet-eou-320ms", StreamingEngineFamily::parakeetEou, Repo::parakeetEou320, StreamingChunkSize::ms320, {}},
        {"parakeet-eou-1280ms", StreamingEngineFamily::parakeetEou, Repo::parakeetEou1280, StreamingChunkSize::ms1280, {}},
        {"nemotron-2240ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming2240, {}, NemotronChunkSize::ms2240},
        {"nemotron-1120ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming1120, {}, NemotronChunkSize::ms1120},
        {"nemotron-560ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming560, {}, NemotronChunkSize::ms560},
        {"parakeet-unified-2080ms", StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified, {}, {}},
        {"parakeet-unified-1120ms", StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified, {}, {}},
        {"parakeet-unified-320ms", StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified, {}, {}},
        {"parakeet-unified-640ms", StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified, {}, {}},
        {"parakeet-unified-offline-15s", StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified, {}, {}},
    };
    const auto all = v::allCases();
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(v::rawValue(all[i]), rows[i].raw);
        EXPECT_EQ(v::fromRawValue(rows[i].raw), all[i]);
        EXPECT_EQ(v::engineFamily(all[i]), rows[i].family);
        EXPECT_EQ(v::repo(all[i]), rows[i].repository);
        EXPECT_EQ(v::eouChunkSize(all[i]), rows[i].eou);
        EXPECT_EQ(v::nemotronChunkSize(all[i]), rows[i].nemotron);
    }
    for (const char* other : {"Nemotron-560ms", "nemotron-560", "", "parakeet-eou-320ms "}) {
        EXPECT_EQ(v::fromRawValue(other), std::nullopt) << other;
    }
    EXPECT_EQ(streamingEngineFamilyFromRawValue("parakeet-unified"), StreamingEngineFamily::parakeetUnified);
    EXPECT_EQ(streamingEngineFamilyFromRawValue("Nemotron"), std::nullopt);
    EXPECT_EQ(displayName(StreamingModelVariant::parakeetEou320ms), "Parakeet EOU 120M (320ms)");
}

TEST(StreamingVariants, ChunkSizesCarryEveryDependentNumber)
{
    namespace c = streamingChunkSize;
    struct Row {
        StreamingChunkSize size;
        std::int64_t ms, chunk, shift, mel, valid, pre;
        std::string_view folder;
    };
    const Row rows[] = {
        {StreamingChunkSize::ms160, 160, 2560, 1280, 17, 2, 16, "160ms"},
        {StreamingChunkSize::ms320, 630, 10080, 5120, 64, 4, 9, "320ms"},
        {StreamingChunkSize::ms1280, 1280, 20480, 20480, 129, 16, 16, "1280ms"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.folder);
        EXPECT_EQ(c::durationMs(r.size), r.ms);
        EXPECT_EQ(c::chunkSamples(r.size), r.chunk);
        EXPECT_EQ(c::shiftSamples(r.size), r.shift);
        EXPECT_EQ(c::melFrames(r.size), r.mel);
        EXPECT_EQ(c::validOutputLen(r.size), r.valid);
        EXPECT_EQ(c::preCacheSize(r.size), r.pre);
        EXPECT_EQ(c::modelSubdirectory(r.size), r.folder);
        // The front end's frame count for one window.
        EXPECT_EQ((r.chunk + 112) / 160 + 1, r.mel);
    }
    EXPECT_EQ(nemotronChunkSize::fromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(nemotronChunkSize::subdirectory(NemotronChunkSize::ms1120), "nemotron_coreml_1120ms");
    EXPECT_EQ(nemotronChunkSize::fromRawValue(1000), std::nullopt);
    EXPECT_EQ(nemotronChunkSize::repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
    EXPECT_EQ(nemotronChunkSize::allCases().size(), 3u);
}

}  // namespace vocalbrook::varianttest
