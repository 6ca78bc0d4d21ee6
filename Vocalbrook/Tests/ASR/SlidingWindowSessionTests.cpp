// The sliding-window session: one shared model set from the default model folder (scripted models
// placed there, the hub offline), a recogniser and an engine per source, and the clean-up.
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace vocalbrook;

namespace {

// A streaming engine that records what the session asks of it.
class RecordingEngine final : public StreamingAsrManager {
public:
    RecordingEngine(StreamingModelVariant variant, std::shared_ptr<std::vector<std::string>> calls, bool loads, bool resets)
        : m_variant(variant), m_calls(std::move(calls)), m_loads(loads), m_resets(resets)
    {
    }

    std::string displayName() const override { return std::string(vocalbrook::displayName(m_variant)); }
    std::expected<void, StreamingAsrError> loadModels() override
    {
        m_calls->push_back("load " + displayName());
        if (!m_loads) return std::unexpected(StreamingAsrError{StreamingAsrError::Kind::modelLoadFailed, "missing"});
        return {};
    }
    std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer&) override { return {}; }
    std::expected<void, StreamingAsrError> processBufferedAudio() override { return {}; }
    std::expected<std::string, StreamingAsrError> finish() override { return std::string(); }
    std::expected<void, StreamingAsrError> reset() override
    {
        m_calls->push_back("reset " + displayName());
        if (!m_resets) return std::unexpected(StreamingAsrError{StreamingAsrError::Kind::processingFailed, "stuck"});
        return {};
    }
    void cleanup() override { m_calls->push_back("cleanup " + displayName()); }
    void setPartialTranscriptCallback(std::function<void(std::string)>) override {}
    std::string getPartialTranscript() const override { return {}; }

private:
    StreamingModelVariant m_variant;
    std::shared_ptr<std::vector<std::string>> m_calls;
    bool m_loads;
    bool m_resets;
};

class SlidingWindowSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_oldDataHome = old;
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        m_wasOffline = ModelHub::offlineMode();
        ModelHub::setOfflineMode(true);  // the set must come from the folder, never the network
    }
    void TearDown() override
    {
        ModelHub::setOfflineMode(m_wasOffline);
        if (m_oldDataHome) {
            ::setenv("XDG_DATA_HOME", m_oldDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    void placeModels() const
    {
        vocalbrook::testing::writeScriptedModelSet(AsrModels::defaultCacheDirectory(AsrModelVersion::v3),
                                                   AsrModelVersion::v3);
    }

    StreamingEngineFactory factory(bool loads = true, bool resets = true)
    {
        return [this, loads, resets](StreamingModelVariant variant, std::optional<MLModelConfiguration> configuration) {
            EXPECT_FALSE(configuration);
            made.push_back(variant);
            return std::make_shared<RecordingEngine>(variant, calls, loads, resets);
        };
    }

    std::vector<std::string> sessionLog() { return logs.sink().messages("SlidingWindowSession"); }
    long count(std::string_view message)
    {
        const auto all = sessionLog();
        return std::count(all.begin(), all.end(), std::string(message));
    }

    vocalbrook::testing::TemporaryFolder data;
    vocalbrook::testing::ScopedLogCapture logs;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::vector<StreamingModelVariant> made;

private:
    std::optional<std::string> m_oldDataHome;
    bool m_wasOffline = false;
};

}  // namespace

TEST_F(SlidingWindowSessionTest, OneModelSetServesAStreamPerSource)
{
    placeModels();
    SlidingWindowAsrSession session(factory());
    EXPECT_EQ(count("Created new SlidingWindowAsrSession"), 1);

    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_TRUE(microphone) << userMessage(microphone.error());
    const auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4.0, 0.5));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *microphone);
    EXPECT_EQ((*again)->config(), SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(count("Stream already exists for source: microphone. Returning existing stream."), 1);

    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_TRUE(system);
    EXPECT_NE(*system, *microphone);
    EXPECT_EQ((*system)->source(), AudioSource::system);
    EXPECT_EQ(count("Loading ASR models for session..."), 1);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(session.getStream(AudioSource::system), *system);

    ASSERT_TRUE(session.loadModels());
    EXPECT_EQ(count("Models already loaded, skipping initialization"), 1);

    // The recogniser decodes over the shared set.
    auto buffer = AudioPCMBuffer::fromChannels(16000, {vocalbrook::testing::scriptedAudio(32000, {{3, 77}})});
    ASSERT_TRUE(buffer);
    (*system)->streamAudio(std::move(*buffer));
    EXPECT_EQ((*system)->finish().value_or("<failed>"), "w77");

    session.removeStream(AudioSource::system);
    EXPECT_EQ(count("Removed stream for source: system"), 1);
    session.removeStream(AudioSource::system);
    EXPECT_EQ(count("Removed stream for source: system"), 1);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
}

TEST_F(SlidingWindowSessionTest, ConcurrentCreationsForOneSourceShareOneRecogniser)
{
    placeModels();
    SlidingWindowAsrSession session(factory());
    std::shared_ptr<SlidingWindowAsrManager> made[2];
    {
        std::jthread first([&] { made[0] = session.createStream(AudioSource::microphone, {}).value_or(nullptr); });
        std::jthread second([&] { made[1] = session.createStream(AudioSource::microphone, {}).value_or(nullptr); });
    }
    ASSERT_NE(made[0], nullptr);
    EXPECT_EQ(made[0], made[1]);
    EXPECT_EQ(count("Creating new stream for source: microphone"), 1);
    EXPECT_EQ(count("Loading ASR models for session..."), 1);
}

TEST_F(SlidingWindowSessionTest, FailuresStoreNothing)
{
    SlidingWindowAsrSession session(factory(/*loads=*/false));
    // No model set in the folder and the hub offline: the load failure comes back unchanged.
    const auto absent = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_FALSE(absent);
    EXPECT_TRUE(std::holds_alternative<AsrModelsError>(absent.error())) << userMessage(absent.error());
    EXPECT_TRUE(session.activeStreams().empty());

    placeModels();
    SlidingWindowAsrConfig longer;
    longer.chunkSeconds = 11.5;
    const auto refused = session.createStream(AudioSource::microphone, longer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<SlidingWindowAsrError>(refused.error()).kind, SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_TRUE(session.activeStreams().empty());

    const auto engine = session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);
    ASSERT_FALSE(engine);
    EXPECT_EQ(std::get<StreamingAsrError>(engine.error()).kind, StreamingAsrError::Kind::modelLoadFailed);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);

    SlidingWindowAsrSession withoutEngines(StreamingEngineFactory{});
    const auto none = withoutEngines.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);
    ASSERT_FALSE(none);
    EXPECT_EQ(std::get<StreamingAsrError>(none.error()).kind, StreamingAsrError::Kind::modelLoadFailed);
}

TEST_F(SlidingWindowSessionTest, EnginesAreMadeOncePerSource)
{
    SlidingWindowAsrSession session(factory());
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
    ASSERT_TRUE(engine);
    EXPECT_EQ(count("Creating Parakeet EOU 120M (320ms) engine for source: system"), 1);
    const auto again = session.createEngine(StreamingModelVariant::nemotron2240ms, AudioSource::system);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *engine);
    EXPECT_EQ(count("Engine already exists for source: system. Returning existing engine."), 1);
    EXPECT_EQ(made, (std::vector<StreamingModelVariant>{StreamingModelVariant::parakeetEou320ms}));
    EXPECT_EQ(*calls, (std::vector<std::string>{"load Parakeet EOU 120M (320ms)"}));

    session.removeEngine(AudioSource::system);
    EXPECT_EQ(count("Removed engine for source: system"), 1);
    EXPECT_EQ(*calls, (std::vector<std::string>{"load Parakeet EOU 120M (320ms)"}));  // neither reset nor cleaned up
}

TEST_F(SlidingWindowSessionTest, CleanupCancelsStreamsResetsEnginesAndForgetsTheModels)
{
    placeModels();
    SlidingWindowAsrSession session(factory(/*loads=*/true, /*resets=*/false));
    ASSERT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    ASSERT_TRUE(session.createEngine(StreamingModelVariant::parakeetUnifiedOffline15s, AudioSource::system));
    const std::size_t before = logs.sink().records().size();

    session.cleanup();
    std::vector<std::string> order;
    const auto records = logs.sink().records();
    for (std::size_t i = before; i < records.size(); ++i) {
        if (records[i].category == "SlidingWindowSession" || records[i].message == "SlidingWindowAsrManager cancelled") {
            order.push_back(records[i].message);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...", "SlidingWindowAsrManager cancelled",
                                               "Cancelled stream for source: microphone",
                                               "Reset engine for source: system",
                                               "SlidingWindowAsrSession cleanup complete"}));
    EXPECT_EQ(calls->back(), "reset Parakeet Unified 0.6B (offline 15s batch)");  // failed, and ignored
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);

    ASSERT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_EQ(count("Loading ASR models for session..."), 2);
}
