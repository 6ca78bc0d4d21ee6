#include <Vocalbrook/Shared/AudioStream.h>

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

namespace vocalbrook {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

struct Delivered {
    std::size_t size = 0;
    double start = 0.0;
    float first = 0.0f;
    float last = 0.0f;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

void PrintTo(const Delivered& d, std::ostream* os)
{
    *os << "{" << d.size << " at " << d.start << ", " << d.first << " … " << d.last << "}";
}

// Samples numbered from `from` on, so that a chunk's content shows where it came from.
std::vector<float> numbered(std::size_t count, float from)
{
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

std::unique_ptr<AudioStream> makeStream(Chunking chunking, Startup startup, double skip = 0.5)
{
    AudioStream::Options options;
    options.chunkDuration = 1.0;
    options.chunkSkip = skip;
    options.chunkingStrategy = chunking;
    options.startupStrategy = startup;
    auto stream = AudioStream::make(options);
    EXPECT_TRUE(stream);
    return std::move(*stream);
}

// Binds a recorder and returns what each write delivers.
class Recorder {
public:
    explicit Recorder(AudioStream& stream) : m_stream(stream)
    {
        stream.bind([this](std::vector<float> chunk, double start) -> std::expected<void, std::string> {
            m_delivered.push_back(
                {chunk.size(), start, chunk.empty() ? 0.0f : chunk.front(), chunk.empty() ? 0.0f : chunk.back()});
            return {};
        });
    }

    std::vector<Delivered> write(std::size_t count, std::optional<double> atTime = std::nullopt)
    {
        m_delivered.clear();
        EXPECT_TRUE(m_stream.write(numbered(count, m_next), atTime));
        m_next += static_cast<float>(count);
        return m_delivered;
    }

private:
    AudioStream& m_stream;
    std::vector<Delivered> m_delivered;
    float m_next = 1.0f;  // sample values start at 1, so that zeros are silence fills
};

TEST(AudioStream, CreationSizesAndRefusals)
{
    AudioStream::Options plain;
    plain.chunkDuration = 1.0;
    const auto stream = AudioStream::make(plain);
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->chunkSize(), 16000);
    EXPECT_EQ((*stream)->skipSize(), 16000);
    EXPECT_EQ((*stream)->bufferCapacity(), 32000);
    EXPECT_EQ((*stream)->chunkOverlap(), 0.0);

    struct Case {
        const char* name;
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"a chunk of 0.16 samples", 0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
        {"skip longer than the chunk", 1.0, 2.0, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {"no skip at all", 1.0, 0.0, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {"buffer smaller than a chunk", 1.0, std::nullopt, 0.5, AudioStreamError::Kind::bufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStream::Options options;
        options.chunkDuration = c.duration;
        options.chunkSkip = c.skip;
        options.bufferCapacitySeconds = c.capacity;
        const auto made = AudioStream::make(options);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, c.kind);
    }
}

TEST(AudioStream, FixedSkipWaitingForAFullChunk)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    Recorder recorder(*stream);
    EXPECT_TRUE(recorder.write(15999).empty());
    EXPECT_EQ(recorder.write(1), (std::vector<Delivered>{{16000, 0.0, 1, 16000}}));
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{16000, 0.5, 8001, 24000}}));
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{16000, 1.0, 16001, 32000}}));
}

TEST(AudioStream, AnOversizedWriteKeepsTheNewestCapacity)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    Recorder recorder(*stream);
    EXPECT_EQ(recorder.write(40000), (std::vector<Delivered>{{16000, 1.0, 16001, 32000}, {16000, 1.5, 24001, 40000}}));
    EXPECT_EQ(stream->writeIndex(), 8000);
    EXPECT_DOUBLE_EQ(stream->bufferStartTime(), 2.0);
}

TEST(AudioStream, StartingSilentPadsTheFirstChunkInFront)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::startSilent);
    EXPECT_DOUBLE_EQ(stream->bufferStartTime(), -0.5);
    std::vector<std::vector<float>> chunks;
    stream->bind([&](std::vector<float> chunk, double start) -> std::expected<void, std::string> {
        EXPECT_DOUBLE_EQ(start, -0.5);
        chunks.push_back(std::move(chunk));
        return {};
    });
    ASSERT_TRUE(stream->write(numbered(8000, 1)));
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), 16000u);
    EXPECT_EQ(chunks[0][7999], 0.0f);
    EXPECT_EQ(chunks[0][8000], 1.0f);
}

TEST(AudioStream, RampingUpGrowsTheFirstChunks)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::rampUpChunkSize);
    Recorder recorder(*stream);
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{8000, 0.0, 1, 8000}}));
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{16000, 0.0, 1, 16000}}));
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{16000, 0.5, 8001, 24000}}));
    EXPECT_EQ(recorder.write(8000), (std::vector<Delivered>{{16000, 1.0, 16001, 32000}}));
}

TEST(AudioStream, MostRecentTakesTheNewestSamples)
{
    auto stream = makeStream(Chunking::useMostRecent, Startup::waitForFullChunk);
    Recorder recorder(*stream);
    EXPECT_EQ(recorder.write(20000), (std::vector<Delivered>{{16000, 0.25, 4001, 20000}}));
    EXPECT_EQ(stream->writeIndex(), 8000);
    EXPECT_DOUBLE_EQ(stream->bufferStartTime(), 0.75);
}

TEST(AudioStream, TimestampsFillGapsAndOverwriteOverlaps)
{
    {
        auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
        ASSERT_TRUE(stream->write(numbered(1600, 1), 0.2));
        EXPECT_EQ(stream->writeIndex(), 3200);  // 1600 zeros, then the samples
        ASSERT_TRUE(stream->write(numbered(1600, 1), 0.15));
        EXPECT_EQ(stream->writeIndex(), 2400);  // moved back to 800 and written from there
    }
    {
        auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
        ASSERT_TRUE(stream->write(numbered(800, 1)));
        ASSERT_TRUE(stream->write(numbered(1600, 1), 0.05));
        EXPECT_DOUBLE_EQ(stream->bufferStartTime(), -0.05);
        EXPECT_EQ(stream->writeIndex(), 1600);
    }
}

TEST(AudioStream, OtherCollectionsAreCopiedIn)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    const std::deque<double> samples(16000, 0.5);
    ASSERT_TRUE(stream->write(samples));
    const auto chunk = stream->readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, std::vector<float>(16000, 0.5f));
}

TEST(AudioStream, EmptyWritesChangeNothing)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    Recorder recorder(*stream);
    EXPECT_TRUE(recorder.write(0, 5.0).empty());
    EXPECT_EQ(stream->writeIndex(), 0);
    EXPECT_DOUBLE_EQ(stream->bufferStartTime(), 0.0);
}

TEST(AudioStream, WithoutACallbackChunksArePulledOneByOne)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    ASSERT_TRUE(stream->write(numbered(24000, 1)));
    const auto first = stream->readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkStartTime, 0.0);
    const auto second = stream->withChunkIfAvailable(
        [](std::vector<float> chunk, double start) { return std::make_pair(chunk.front(), start); });
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::make_pair(8001.0f, 0.5));
    EXPECT_FALSE(stream->hasNewChunk());
    EXPECT_FALSE(stream->readChunkIfAvailable());
}

TEST(AudioStream, UnbindingInsideTheCallbackStopsDelivery)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    int calls = 0;
    stream->bind([&](std::vector<float>, double) -> std::expected<void, std::string> {
        ++calls;
        stream->unbind();
        return {};
    });
    ASSERT_TRUE(stream->write(numbered(32000, 1)));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream->hasNewChunk());
    EXPECT_TRUE(stream->readChunkIfAvailable());
}

TEST(AudioStream, AFailingCallbackEndsTheWriteWithItsError)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    stream->bind([](std::vector<float>, double) -> std::expected<void, std::string> {
        return std::unexpected(std::string("model busy"));
    });
    const auto written = stream->write(numbered(32000, 1));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, AudioStreamError::Kind::callbackFailed);
    EXPECT_EQ(written.error().callbackMessage, "model busy");
    // The buffer kept the newest 1.5 s; the chunk at 0.5 went to the failing callback, the next one waits.
    stream->unbind();
    const auto next = stream->readChunkIfAvailable();
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->chunkStartTime, 1.0);
}

TEST(AudioStream, BuffersAndSampleBuffersAreConvertedToTheStreamRate)
{
    auto stream = makeStream(Chunking::useFixedSkip, Startup::waitForFullChunk);
    const auto buffer
        = AudioPCMBuffer::fromChannels(48000, {std::vector<float>(48000, 0.25f), std::vector<float>(48000, 0.25f)});
    ASSERT_TRUE(stream->write(*buffer));
    EXPECT_NEAR(static_cast<double>(stream->writeIndex()), 16000.0, 2.0);

    const AudioSampleBuffer noFormat(std::nullopt, 10, {});
    const auto refused = stream->write(noFormat);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AudioStreamError::Kind::conversionFailed);
    EXPECT_EQ(refused.error().conversionError->kind, AudioConverterError::Kind::sampleBufferFormatMissing);
}

}  // namespace
}  // namespace vocalbrook
