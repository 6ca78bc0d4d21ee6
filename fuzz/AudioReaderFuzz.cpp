// Any file handed to the audio reader: recordings, imports, converter output.
#include "FuzzSupport.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <vector>

namespace {

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> tone(std::size_t count, int channels)
{
    std::vector<float> samples(count * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    return samples;
}

std::string written(int format, int channels, std::size_t frames)
{
    const auto path = fuzz::scratchFolder() / "seed";
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) fuzz::fail("cannot write an audio seed");
    const auto samples = tone(frames, channels);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return contents(path);
}

}  // namespace

fuzz::Seeds fuzz::seeds()
{
    const auto ours = fuzz::scratchFolder() / "ours.wav";
    if (!AudioMixer::saveWAV(tone(200, 1), 16000, ours)) fuzz::fail("cannot write a WAV seed");
    return {
        {"ours.wav", contents(ours)},
        {"stereo-float.wav", written(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 50)},
        {"mono.flac", written(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 300)},
        {"mono.aiff", written(SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 40)},
        {"mono.ogg", written(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 400)},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::writeScratch("input", fuzz::text(data, size));
    (void)isReadableAudioFile(path);
    auto file = AudioFileReader::open(path);
    if (!file) return 0;
    (void)file->readAllMono();
    return 0;
}
