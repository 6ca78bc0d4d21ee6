#pragma once

// Tiny graphs honouring the Inflect contracts: an encoder with scripted priors (mean of channel k
// for token id v: v / 100 + k / 1000, log scale −1) and durations (v mod 3 + 1 frames, the log
// taken a little short so the ceiling lands on the whole number), and synthesizers that echo
// their latent frame by frame (sample t·C + k is channel k of frame t), one per frame bucket.
#include "OnnxTestModels.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/TTS/Inflect/InflectVariant.h"

#include <filesystem>
#include <string>

namespace inflecttest {

inline std::string channelRamp(int channels)
{
    std::string text;
    for (int k = 0; k < channels; ++k) text += (k ? ", " : "") + std::to_string(static_cast<double>(k) / 1000.0);
    return text;
}

inline std::string encoderGraph(int channels)
{
    const std::string c = std::to_string(channels);
    return "encoder (int64[1,512] tokens, float[1,1,512] x_mask) => (float[1," + c + ",512] m_p, float[1," + c
        + ",512] logs_p, float[1,1,512] logw)\n<float[" + c + ",1] ch = {" + channelRamp(channels) + "}, "
        + R"(float[1] p = {0.01}, int64[1] three = {3}, float[1] one = {1.0}, float[1] eps = {0.001},
 float[1] ls = {-1.0}, float[1] zero = {0.0}, int64[1] ax1 = {1}>
{
    tf = Cast <to = 1> (tokens)
    tm = Mul (tf, p)
    u = Unsqueeze (tm, ax1)
    m_p = Add (u, ch)
    mz = Mul (m_p, zero)
    logs_p = Add (mz, ls)
    r = Mod (tokens, three)
    rf = Cast <to = 1> (r)
    d = Add (rf, one)
    l = Log (d)
    lw = Sub (l, eps)
    lu = Unsqueeze (lw, ax1)
    logw = Mul (lu, x_mask)
}
)";
}

inline std::string encoderDescription()
{
    return R"({"inputs": [{"name": "tokens", "dataType": "int32", "shape": [1, 512]},
                          {"name": "x_mask", "dataType": "float32", "shape": [1, 1, 512]}],
               "outputs": [{"name": "m_p"}, {"name": "logs_p"}, {"name": "logw"}]})";
}

inline std::string synthesizerGraph()
{
    return R"(
synthesizer (float[1,C,B] z_p, float[1,1,B] y_mask) => (float[1,N] audio) <int64[2] flat = {1, -1}>
{
    zm = Mul (z_p, y_mask)
    t = Transpose <perm = [0, 2, 1]> (zm)
    audio = Reshape (t, flat)
}
)";
}

inline std::string synthesizerDescription(int channels, int frames)
{
    return R"({"inputs": [{"name": "z_p", "dataType": "float32", "shape": [1, )" + std::to_string(channels) + ", "
        + std::to_string(frames) + R"(]},
                          {"name": "y_mask", "dataType": "float32", "shape": [1, 1, )" + std::to_string(frames) + R"(]}],
               "outputs": [{"name": "audio"}]})";
}

// The nine model folders of a variant into `folder`.
inline void writeRepository(const std::filesystem::path& folder, vocalbrook::InflectVariant variant)
{
    const int channels = vocalbrook::InflectConstants::interChannels(variant);
    vocalbrook::testing::writeCompiledModel(folder, vocalbrook::ModelNames::Inflect::encoderFile, encoderGraph(channels),
                                            encoderDescription());
    for (const int frames : vocalbrook::InflectConstants::frameBuckets) {
        vocalbrook::testing::writeCompiledModel(folder, vocalbrook::ModelNames::Inflect::synthesizerFile(frames),
                                                synthesizerGraph(), synthesizerDescription(channels, frames));
    }
}

}  // namespace inflecttest
