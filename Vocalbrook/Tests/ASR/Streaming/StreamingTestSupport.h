#pragma once

// Audio, buffers and the numpy reference shared by the streaming recognisers' tests.

#include <TestFixtures.h>

#include <Vocalbrook/Shared/AudioFormat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>


namespace vocalbrook::streamingtest {

inline std::filesystem::path graphs()
{
    return VOCALBROOK_STREAMING_GRAPHS;
}

// Noise bursts ("speech") and digital silence, in seconds, from a fixed seed.
inline std::vector<float> burstsAndSilences(const std::vector<std::pair<bool, double>>& parts, unsigned seed = 3)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> samples;
    for (const auto& [loud, seconds] : parts) {
        const auto count = static_cast<std::size_t>(seconds * 16000.0);
        for (std::size_t i = 0; i < count; ++i) samples.push_back(loud ? noise(generator) : 0.0f);
    }
    return samples;
}

// Three utterances, each followed by more than the debounce of silence; the third begins on a
// window boundary of every size, so its first window sees a silent pre-cache.
inline std::vector<float> threeUtterances()
{
    return burstsAndSilences({{false, 0.5}, {true, 1.7}, {false, 1.9}, {true, 0.9}, {false, 2.68},
                              {true, 0.72}, {false, 0.4}, {true, 0.6}, {false, 2.2}});
}

inline AudioPCMBuffer monoBuffer(std::span<const float> samples, double rate = 16000.0)
{
    auto buffer = AudioPCMBuffer::fromChannels(rate, {std::vector<float>(samples.begin(), samples.end())});
    EXPECT_TRUE(buffer.has_value());
    return std::move(*buffer);
}

// Hands `samples` over in buffers of 1 … 9000 samples from a fixed seed, calling `feed` with each.
template <class Feed>
void inRandomBuffers(const std::vector<float>& samples, unsigned seed, Feed&& feed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t count = std::min(size(generator), samples.size() - at);
        feed(monoBuffer(std::span<const float>(samples).subspan(at, count)));
        at += count;
    }
}

// The reference's answer for the audio; fails the test when the script fails.
inline nlohmann::json reference(const std::vector<std::string>& arguments, const std::vector<float>& audio)
{
    testing::TemporaryFolder folder;
    const auto audioFile = folder / "audio.f32";
    testing::writeFloats(audioFile, audio);
    std::vector<std::string> command{testing::python3, VOCALBROOK_STREAMING_REFERENCE, arguments.at(0)};
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    // The audio goes after the set (and size, for the end-of-utterance model); options last.
    auto firstOption = std::find_if(command.begin() + 3, command.end(),
                                    [](const std::string& a) { return a.find('=') != std::string::npos; });
    command.insert(firstOption, audioFile.string());
    const auto result = testing::runCommand(command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    auto document = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << result.output;
    // Every loudness decision of the graphs lies well clear of its threshold, so float rounding
    // of the features cannot flip one.
    EXPECT_GT(document.value("margin", 0.0), 0.02);
    return document;
}

}  // namespace vocalbrook::streamingtest
