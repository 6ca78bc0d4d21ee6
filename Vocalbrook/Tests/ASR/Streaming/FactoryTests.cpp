// The variants' factory and its place as the long-audio session's default.

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/StreamingManagerFactory.h>
#include <Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Unified/UnifiedAsrManager.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <ScopedVariable.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

namespace vocalbrook::factorytest {

namespace v = streamingModelVariant;

TEST(StreamingManagerFactory, EveryVariantGetsItsFamilysRecogniser)
{
    struct Row {
        StreamingModelVariant variant;
        std::string displayName;
        std::optional<std::pair<std::int64_t, std::int64_t>> unifiedFrames;
    };
    const Row rows[] = {
        {StreamingModelVariant::parakeetEou160ms, "Parakeet EOU 120M (160ms)", {}},
        {StreamingModelVariant::parakeetEou320ms, "Parakeet EOU 120M (630ms)", {}},
        {StreamingModelVariant::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)", {}},
        {StreamingModelVariant::nemotron2240ms, "Nemotron 0.6B (2240ms)", {}},
        {StreamingModelVariant::nemotron1120ms, "Nemotron 0.6B (2240ms)", {}},  // until its bundle's metadata is read
        {StreamingModelVariant::nemotron560ms, "Nemotron 0.6B (2240ms)", {}},
        {StreamingModelVariant::parakeetUnified2080ms, "Parakeet Unified 0.6B (2080ms)", {{13, 13}}},
        {StreamingModelVariant::parakeetUnified1120ms, "Parakeet Unified 0.6B (1120ms)", {{7, 7}}},
        {StreamingModelVariant::parakeetUnified320ms, "Parakeet Unified 0.6B (320ms)", {{2, 2}}},
        {StreamingModelVariant::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)", {{7, 1}}},
        {StreamingModelVariant::parakeetUnifiedOffline15s, "Parakeet Unified 0.6B (offline 15s batch)", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(v::rawValue(r.variant));
        const auto manager = v::createManager(r.variant);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->displayName(), r.displayName);
        const auto config = v::unifiedConfig(r.variant);
        EXPECT_EQ(config.has_value(), r.unifiedFrames.has_value());
        if (config) {
            EXPECT_EQ(std::make_pair(config->chunkFrames, config->rightFrames), *r.unifiedFrames);
            EXPECT_EQ(config->leftFrames, 70);
            EXPECT_EQ(config->maxSymbolsPerFrame, 10);
            const auto* unified = dynamic_cast<const StreamingUnifiedAsrManager*>(manager.get());
            ASSERT_TRUE(unified);
            EXPECT_EQ(unified->config(), *config);
            EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
        }
        switch (v::engineFamily(r.variant)) {
        case StreamingEngineFamily::parakeetEou: {
            const auto* eou = dynamic_cast<const StreamingEouAsrManager*>(manager.get());
            ASSERT_TRUE(eou);
            EXPECT_EQ(eou->chunkSize(), v::eouChunkSize(r.variant));
            EXPECT_EQ(eou->eouDebounceMs(), 1280);
            EXPECT_FALSE(eou->debugFeatures());
            break;
        }
        case StreamingEngineFamily::nemotron:
            EXPECT_TRUE(dynamic_cast<const StreamingNemotronAsrManager*>(manager.get()));
            break;
        case StreamingEngineFamily::parakeetUnified: break;
        }
    }
    const auto offline = v::createManager(StreamingModelVariant::parakeetUnifiedOffline15s);
    const auto* batch = dynamic_cast<const UnifiedAsrManager*>(offline.get());
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->config(), UnifiedConfig::preset2080ms());
    EXPECT_EQ(batch->encoderFile(), "parakeet_unified_encoder_int8.mlmodelc");
}

TEST(StreamingManagerFactory, IsTheLongAudioSessionsDefault)
{
    // Offline, so the engine the default factory made fails at loading its models: the factory
    // itself was there.
    const testing::TemporaryFolder home;
    const testing::ScopedVariable dataHome("XDG_DATA_HOME", home.path().c_str());
    ModelHub::setOfflineMode(true);
    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    ModelHub::setOfflineMode(false);
    ASSERT_FALSE(engine);
    EXPECT_EQ(userMessage(engine.error()).find("no streaming engine is available"), std::string::npos);

    SlidingWindowAsrSession withoutEngines(StreamingEngineFactory{});
    const auto none = withoutEngines.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    ASSERT_FALSE(none);
    EXPECT_NE(userMessage(none.error()).find("no streaming engine is available"), std::string::npos);
}

}  // namespace vocalbrook::factorytest
