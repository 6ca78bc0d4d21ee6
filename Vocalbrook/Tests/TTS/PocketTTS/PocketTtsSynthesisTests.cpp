#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsSession.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsStreaming.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsManager.h>

#include <Vocalbrook/Shared/Download/HFClient.h>

#include <Vocalbrook/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h>

#include "PocketTtsFixtures.h"
#include "PocketTtsPackFixture.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using L = PocketTtsLanguage;

// A voice whose every layer holds one cached position and reports `offset` filled ones.
std::string voiceAt(std::int64_t offset, int layers = 6)
{
    std::vector<testing::FixtureTensor> tensors;
    for (int layer = 0; layer < layers; ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, 1, 16, 64}, testing::floatBytes(std::vector<float>(2048, 0.0f))});
        tensors.push_back({prefix + "offset", "I64", {1}, testing::int64Bytes(offset)});
    }
    return testing::safetensors(tensors);
}

struct Collected {
    std::vector<AudioFrame> frames;
    std::optional<PocketTtsFailure> failure;
};

Collected collect(PocketTtsFrameStream& stream)
{
    Collected collected;
    while (true) {
        auto frame = stream.next();
        if (!frame) {
            collected.failure = frame.error();
            break;
        }
        if (!*frame) break;
        collected.frames.push_back(std::move(**frame));
    }
    return collected;
}

// Two packs: one whose end logit passes −4 at once (eosAt 0), one that never ends (eosAt 10,000).
class PocketTtsSynthesisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<testing::TemporaryFolder>();
        testing::writeStandInPack(root("ends") / "Models/pocket-tts/v2.1/english", 6, 0, true);
        testing::writeStandInPack(root("endless") / "Models/pocket-tts/v2.1/english", 6, 10000);
        for (const auto& [name, offset] : std::vector<std::pair<std::string, int>>{{"at489", 489}, {"at501", 501}})
            testing::writeFile(root("endless") / "Models/pocket-tts/v2.1/english/constants_bin" / (name + ".safetensors"), voiceAt(offset));
        HFClient::setOfflineMode(true);
    }
    static void TearDownTestSuite()
    {
        HFClient::setOfflineMode(false);
        s_folder.reset();
    }
    static fs::path root(const std::string& name) { return s_folder->path() / name; }

    static std::unique_ptr<PocketTtsModelStore> loadedStore(const std::string& pack)
    {
        auto store = std::make_unique<PocketTtsModelStore>(L::english, root(pack), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                           PocketTtsComputeUnits{});
        EXPECT_TRUE(store->loadIfNeeded());
        return store;
    }

    static std::unique_ptr<testing::TemporaryFolder> s_folder;
};
std::unique_ptr<testing::TemporaryFolder> PocketTtsSynthesisTest::s_folder;

TEST_F(PocketTtsSynthesisTest, EndOfSpeechTailsAndChunkBookkeeping)
{
    const auto store = loadedStore("ends");
    struct Case {
        std::string text;
        std::size_t frames;
    };
    // End of speech at step 0: three frames after it for a normal chunk, five for a short one.
    for (const Case& c : std::vector<Case>{{"one two three four five six.", 3}, {"Hi there.", 5}}) {
        auto stream = synthesizeStreaming(*store, c.text, std::string("alba"), 0.7f, 1, 512, L::english);
        ASSERT_TRUE(stream) << describe(stream.error());
        const auto collected = collect(**stream);
        EXPECT_FALSE(collected.failure);
        ASSERT_EQ(collected.frames.size(), c.frames) << c.text;
        EXPECT_EQ(collected.frames.back().frameIndex, static_cast<std::int64_t>(c.frames) - 1);
        EXPECT_EQ(collected.frames.front().samples.size(), 1920U);
    }
    // Three sentences over a small token budget: three chunks, indices restart, the count is shared.
    auto stream = synthesizeStreaming(*store, "Hi there. Go on now please! And then stop.", std::string("alba"), 0.7f, 1, 26, L::english);
    ASSERT_TRUE(stream);
    const auto collected = collect(**stream);
    ASSERT_FALSE(collected.failure) << describe(*collected.failure);
    std::vector<std::int64_t> chunkOf;
    for (const auto& frame : collected.frames) {
        EXPECT_EQ(frame.chunkCount, 3);
        EXPECT_FALSE(frame.utteranceIndex);
        if (frame.frameIndex == 0) chunkOf.push_back(frame.chunkIndex);
    }
    EXPECT_EQ(chunkOf, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(PocketTtsSynthesisTest, TheCacheBoundsTheFramesAndTheEndLogitMustPassMinusFour)
{
    const auto store = loadedStore("endless");
    // "a" conditions 11 tokens ("▁", eight padding marks, "A", "."): 489 + 11 = 500 leaves 12 frames,
    // then the capacity error; 501 + 11 = 512 leaves none.
    for (const auto& [voice, frames, position] : std::vector<std::tuple<std::string, std::size_t, int>>{{"at489", 12, 500}, {"at501", 0, 512}}) {
        auto stream = synthesizeStreaming(*store, "a", voice, 0.7f, 1, 512, L::english);
        ASSERT_TRUE(stream) << describe(stream.error());
        const auto collected = collect(**stream);
        EXPECT_EQ(collected.frames.size(), frames) << voice;
        ASSERT_TRUE(collected.failure) << voice;
        EXPECT_EQ(describe(*collected.failure),
                  "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position "
                      + std::to_string(position) + ", capacity 512");
    }
    // Without end of speech a chunk stops at its word estimate, silently: 5 words give 87 frames.
    auto stream = synthesizeStreaming(*store, "one two three four five.", std::string("alba"), 0.7f, 1, 512, L::english);
    ASSERT_TRUE(stream);
    const auto collected = collect(**stream);
    EXPECT_FALSE(collected.failure);
    EXPECT_EQ(collected.frames.size(), 87U);
}

TEST_F(PocketTtsSynthesisTest, SeedsReproduceFramesAndStoppingEndsQuietly)
{
    const auto store = loadedStore("ends");
    const auto run = [&](std::optional<std::uint64_t> seed) {
        auto result = synthesize(*store, "one two three four five six.", std::string("alba"), 0.7f, seed, false, 512, L::english);
        EXPECT_TRUE(result);
        return result ? result->samples : std::vector<float>{};
    };
    const auto first = run(11);
    EXPECT_EQ(run(11), first);
    EXPECT_NE(run(12), first);
    EXPECT_NE(run(std::nullopt), run(std::nullopt)) << "no seed: a fresh one each call";

    const auto endless = loadedStore("endless");
    auto stream = synthesizeStreaming(*endless, "one two three four five six seven eight nine ten.", std::string("alba"), 0.7f, 1, 512,
                                      L::english);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->next().value());
    (*stream)->stop();
    while (true) {
        auto frame = (*stream)->next();
        ASSERT_TRUE(frame) << "a stopped stream ends without an error";
        if (!*frame) break;
    }
    auto dropped = synthesizeStreaming(*endless, "one two three four five six seven eight nine ten.", std::string("alba"), 0.7f, 1, 512,
                                       L::english);
    ASSERT_TRUE(dropped);
    dropped->reset();  // joins the generation thread
}

TEST_F(PocketTtsSynthesisTest, BatchResultAndPostProcessing)
{
    const auto store = loadedStore("ends");
    const auto plain = synthesize(*store, "one two three four five six.", std::string("alba"), 0.7f, 5, false, 512, L::english);
    ASSERT_TRUE(plain) << describe(plain.error());
    EXPECT_EQ(plain->frameCount, 3);
    EXPECT_EQ(plain->samples.size(), 3U * 1920);
    EXPECT_EQ(plain->audio.size(), 44U + 2 * 3 * 1920);
    EXPECT_FALSE(plain->eosStep);
    auto stream = synthesizeStreaming(*store, "one two three four five six.", std::string("alba"), 0.7f, 5, 512, L::english);
    ASSERT_TRUE(stream);
    std::vector<float> joined;
    for (const auto& frame : collect(**stream).frames) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    EXPECT_EQ(joined, plain->samples);
    const auto filtered = synthesize(*store, "one two three four five six.", std::string("alba"), 0.7f, 5, true, 512, L::english);
    ASSERT_TRUE(filtered);
    EXPECT_NE(filtered->samples, plain->samples);

    // The shelf: unity at 0 Hz, −3 dB at 12 kHz.
    std::vector<float> dc(4000, 1.0f);
    deEssShelf(dc);
    EXPECT_NEAR(dc.back(), 1.0f, 1e-4);
    std::vector<float> nyquist(4000);
    for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 ? -1.0f : 1.0f;
    deEssShelf(nyquist);
    EXPECT_NEAR(std::fabs(nyquist.back()), std::pow(10.0f, -3.0f / 20.0f), 1e-3);
    std::vector<float> two{1.0f, 2.0f};
    deEssShelf(two);
    EXPECT_EQ(two, (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(PocketTtsSynthesisTest, ManagerChecksInitialisationAndWritesFilesWhole)
{
    PocketTtsManager manager("alba", L::english, root("ends"));
    const fs::path output = s_folder->path() / "out.wav";
    std::ofstream(output) << "earlier take";
    const auto notReady = PocketTTSError::modelNotFound("PocketTTS model not initialized");
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(std::get<PocketTTSError>(manager.synthesize("hello").error()), notReady);
    EXPECT_EQ(std::get<PocketTTSError>(manager.synthesizeStreaming("hello").error()), notReady);
    EXPECT_EQ(std::get<PocketTTSError>(manager.synthesizeToFile("hello", output).error()), notReady);
    EXPECT_EQ(fs::file_size(output), 12U) << "a refused call leaves the file alone";

    ASSERT_TRUE(manager.initialize());
    EXPECT_TRUE(manager.isAvailable());
    ASSERT_TRUE(manager.synthesizeToFile("one two three four five six.", output));
    EXPECT_EQ(fs::file_size(output), 44U + 2 * 3 * 1920);

    // An unknown default voice: the lookup's failure (offline here), and the file stays as it was.
    manager.setDefaultVoice("nobody");
    const auto failed = manager.synthesizeToFile("one two three four five six.", output);
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<DownloadError>(failed.error()).kind, DownloadError::Kind::networkDisabled);
    EXPECT_EQ(fs::file_size(output), 44U + 2 * 3 * 1920);
    PocketTtsSynthesisOptions alba;
    alba.voice = "alba";
    EXPECT_TRUE(manager.synthesize("Hi.", alba));
    EXPECT_EQ(std::get<PocketTTSError>(manager.synthesize("x", {.voice = "alba", .temperature = 0.7f, .deEss = true,
                                                                  .maxTokensPerChunk = 0})
                                           .error()),
              PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero"));

    // A stream made before clean-up goes on after it; new calls are refused.
    auto stream = manager.synthesizeStreaming("one two three four five six.", alba);
    ASSERT_TRUE(stream);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(collect(**stream).frames.size(), 3U);
    EXPECT_EQ(std::get<PocketTTSError>(manager.synthesize("hello", alba).error()), notReady);
}

struct SessionFrames {
    std::vector<AudioFrame> frames;
    std::optional<PocketTtsFailure> failure;
};

SessionFrames drain(PocketTtsSession& session)
{
    SessionFrames drained;
    while (true) {
        auto frame = session.nextFrame();
        if (!frame) {
            drained.failure = frame.error();
            break;
        }
        if (!*frame) break;
        drained.frames.push_back(std::move(**frame));
    }
    return drained;
}

TEST_F(PocketTtsSynthesisTest, SessionsSpeakEachTextInTurnAndReproduceBySeed)
{
    const auto store = loadedStore("ends");
    const auto alba = store->voiceData("alba");
    ASSERT_TRUE(alba);
    const auto run = [&](std::uint64_t seed) {
        auto session = makeSession(*store, *alba, 0.7f, seed, L::english);
        EXPECT_TRUE(session);
        if (!session) return SessionFrames{};
        (*session)->enqueue(" \n\t ");
        (*session)->enqueue("Hi there.");
        (*session)->enqueue("One two three four five six.");
        (*session)->finish();
        (*session)->enqueue("dropped after finish");
        return drain(**session);
    };
    const auto first = run(9);
    ASSERT_FALSE(first.failure) << describe(*first.failure);
    ASSERT_EQ(first.frames.size(), 5U + 3U);
    EXPECT_EQ(first.frames[0].utteranceIndex, 0) << "the blank text takes no number";
    EXPECT_EQ(first.frames[4].frameIndex, 4);
    EXPECT_EQ(first.frames[5].utteranceIndex, 1);
    EXPECT_EQ(first.frames[5].frameIndex, 0);
    EXPECT_EQ(run(9).frames, first.frames);
    EXPECT_NE(run(10).frames, first.frames);

    // A prompt voice is conditioned once, behind the BOS-before-voice row.
    const PocketTtsVoiceData prompt{std::vector<float>(3 * 1024, 0.5f), 3, std::nullopt};
    auto prompted = makeSession(*store, prompt, 0.7f, 1, L::english);
    ASSERT_TRUE(prompted) << describe(prompted.error());
    (*prompted)->enqueue("One two three four five six.");
    (*prompted)->finish();
    EXPECT_EQ(drain(**prompted).frames.size(), 3U);

    // Cancelled while waiting for text: the frames end without an error; dropping a running
    // session cancels and joins it.
    auto waiting = makeSession(*store, *alba, 0.7f, 1, L::english);
    ASSERT_TRUE(waiting);
    (*waiting)->cancel();
    const auto none = drain(**waiting);
    EXPECT_TRUE(none.frames.empty());
    EXPECT_FALSE(none.failure);
    auto dropped = makeSession(*store, *alba, 0.7f, 1, L::english);
    ASSERT_TRUE(dropped);
    (*dropped)->enqueue("One two three four five six seven eight.");
    dropped->reset();
}

TEST_F(PocketTtsSynthesisTest, StatefulPlacementStreamsThroughASession)
{
    PocketTtsManager manager("alba", L::english, root("ends"), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    ASSERT_TRUE(manager.initialize()) << describe(manager.initialize().error());
    auto stream = manager.synthesizeStreaming("One two three four five six.");
    ASSERT_TRUE(stream) << describe(stream.error());
    const auto collected = collect(**stream);
    ASSERT_FALSE(collected.failure) << describe(*collected.failure);
    ASSERT_EQ(collected.frames.size(), 3U);
    EXPECT_EQ(collected.frames[0].utteranceIndex, 0);
    const auto session = manager.makeSession(std::string("alba"), 0.7f, 4);
    ASSERT_TRUE(session);
    (*session)->enqueue("Hi there.");
    (*session)->finish();
    EXPECT_EQ(drain(**session).frames.size(), 5U);

    // A store loaded for a model-per-stage placement has no stateful model.
    const auto perStage = loadedStore("ends");
    EXPECT_EQ(describe(makeStateSession(*perStage, *perStage->voiceData("alba"), 0.7f, 1, L::english, 512).error()),
              "Processing failed: PocketTTS state models not loaded");
}

TEST_F(PocketTtsSynthesisTest, CloningFromSamplesAndRecordings)
{
    PocketTtsManager manager("alba", L::english, root("ends"));
    struct Case {
        std::size_t samples;
        std::int64_t frames;  // 0: refused
        std::string refusal;
    };
    for (const Case& c : std::vector<Case>{{23999, 0, "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)"},
                                           {24000, 13, ""},
                                           {300000, 125, ""}}) {
        const auto voice = manager.cloneVoice(std::vector<float>(c.samples, 0.25f));
        if (c.frames == 0) {
            ASSERT_FALSE(voice);
            EXPECT_EQ(describe(voice.error()), c.refusal);
            continue;
        }
        ASSERT_TRUE(voice) << describe(voice.error());
        EXPECT_EQ(voice->promptLength, c.frames);
        EXPECT_EQ(voice->audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
        EXPECT_FALSE(voice->cacheSnapshot);
        EXPECT_FLOAT_EQ(voice->audioPrompt[0], 0.25f);
        if (c.frames == 13) {
            EXPECT_FLOAT_EQ(voice->audioPrompt.back(), 0.125f) << "the last frame is half padding";
        }
    }

    const fs::path folder = s_folder->path() / "cloning";
    fs::create_directories(folder);
    const fs::path speech = folder / "speech.wav";
    ASSERT_EQ(testing::runCommand({"espeak-ng", "-w", speech.string(), "Hello there, this is a recording for voice cloning."}).exitCode, 0);
    const fs::path saved = folder / "voice.bin";
    const auto cloned = manager.cloneVoiceToFile(speech, saved);
    ASSERT_TRUE(cloned) << describe(cloned.error());
    EXPECT_GT(cloned->promptLength, 13);
    EXPECT_EQ(fs::file_size(saved), static_cast<std::uintmax_t>(cloned->promptLength * 4096));
    const auto reloaded = manager.loadClonedVoice(saved);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(*reloaded, *cloned);

    const fs::path tone = folder / "tone.wav";
    ASSERT_EQ(testing::runCommand({"sox", "-n", "-r", "24000", "-c", "1", tone.string(), "synth", "0.9", "sine", "440"}).exitCode, 0);
    EXPECT_EQ(describe(manager.cloneVoiceToFile(tone, folder / "tone.bin").error()),
              "Processing failed: Audio too short for voice cloning: 0.9s (minimum 1.0s required)");
    EXPECT_FALSE(fs::exists(folder / "tone.bin"));

    // Speaking with the saved voice: its prompt is conditioned behind the BOS-before-voice row.
    ASSERT_TRUE(manager.initialize());
    const auto audio = manager.synthesize("One two three four five six.", *reloaded);
    ASSERT_TRUE(audio) << describe(audio.error());
    EXPECT_EQ(audio->size(), 44U + 2 * 3 * 1920);
}

TEST_F(PocketTtsSynthesisTest, ReprojectionMatchesNumpy)
{
    const fs::path folder = s_folder->path() / "projection";
    fs::create_directories(folder);
    ASSERT_EQ(testing::runCommand({testing::python3, std::string(VOCALBROOK_POCKET_TTS_TEST_DIR) + "/projection_twin.py", folder.string()})
                  .exitCode,
              0);
    const auto read = [&](const char* name) { return *PocketTtsConstantsLoader::readFloatFile(folder / name); };
    const auto encoder = MLModel::load(root("ends") / "Models/pocket-tts/mimi_encoderv2.mlmodelc");
    ASSERT_TRUE(encoder);
    const PocketTtsVoiceCloner::SpeakerProjection projection{read("pinv.bin"), read("proj.bin")};
    const auto voice = PocketTtsVoiceCloner::cloneVoice(read("samples.bin"), **encoder, projection);
    ASSERT_TRUE(voice) << describe(voice.error());
    const auto expected = read("expected.bin");
    ASSERT_EQ(voice->promptLength, 19);
    ASSERT_EQ(voice->audioPrompt.size(), expected.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(voice->audioPrompt[i] - expected[i]));
    EXPECT_LT(worst, 1e-5f);
    const PocketTtsVoiceCloner::SpeakerProjection wrong{std::vector<float>(100), read("proj.bin")};
    EXPECT_FALSE(PocketTtsVoiceCloner::cloneVoice(read("samples.bin"), **encoder, wrong));
}

TEST_F(PocketTtsSynthesisTest, VoiceFiles)
{
    const fs::path folder = s_folder->path() / "voices";
    fs::create_directories(folder);
    const PocketTtsVoiceData thirteen{std::vector<float>(13 * 1024, 0.5f), 13, std::nullopt};
    ASSERT_TRUE(PocketTtsVoiceCloner::saveVoice(thirteen, folder / "v.bin"));
    EXPECT_EQ(fs::file_size(folder / "v.bin"), 53248U);
    const auto loaded = PocketTtsVoiceCloner::loadVoice(folder / "v.bin");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->promptLength, 13);
    for (const auto& [bytes, text] : std::vector<std::pair<std::size_t, std::string>>{
             {4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
             {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
             {126 * 4096, "Voice file too large: 126 frames (max 125)"}}) {
        testing::writeFile(folder / "bad.bin", std::string(bytes, '\0'));
        EXPECT_EQ(describe(PocketTtsVoiceCloner::loadVoice(folder / "bad.bin").error()), "Processing failed: " + text);
    }
    // A stored voice has no prompt: refused, and an existing file is left as it was.
    const PocketTtsVoiceData stored{{}, 0, PocketTtsVoiceCacheSnapshot{{}, 1}};
    EXPECT_FALSE(PocketTtsVoiceCloner::saveVoice(stored, folder / "v.bin"));
    EXPECT_EQ(fs::file_size(folder / "v.bin"), 53248U);

    // The encoder must be loaded first, even when it is on disk.
    const auto store = loadedStore("ends");
    EXPECT_TRUE(store->isMimiEncoderAvailable());
    EXPECT_EQ(describe(store->cloneVoice(std::vector<float>(24000)).error()),
              "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
}

}  // namespace
}  // namespace vocalbrook
