#include "OfflineStandIns.h"

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <Vocalbrook/Shared/Download/ModelCache.h>
#include <Vocalbrook/Shared/Download/Repo.h>

#include <bit>
#include <fstream>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

namespace {

// The chunked stand-in's spectrum, over every window of the batch at once: rows are frames.
constexpr const char* kInitializers = R"(
    float zero = {0.0},
    float one = {1.0},
    float frameLength = {270.0},
    float bins = {136.0},
    float radiansPerStep = {0.023271056693257725},
    int64[1] axisZero = {0},
    int64[1] axisOne = {1},
    int64[1] headStart = {0},
    int64[1] headEnd = {159030},
    int64[1] sampleAxis = {2},
    int64[2] framesShape = {-1, 270},
)";

constexpr const char* kOfflineStandInsPowerSpectrum = R"(
    head = Slice (audio, headStart, headEnd, sampleAxis)
    frames = Reshape (head, framesShape)
    n = Range (zero, frameLength, one)
    k = Range (zero, bins, one)
    nColumn = Unsqueeze (n, axisOne)
    kRow = Unsqueeze (k, axisZero)
    nk = Mul (nColumn, kRow)
    angle = Mul (nk, radiansPerStep)
    cosBasis = Cos (angle)
    sinBasis = Sin (angle)
    real = MatMul (frames, cosBasis)
    imaginary = MatMul (frames, sinBasis)
    realSquared = Mul (real, real)
    imaginarySquared = Mul (imaginary, imaginary)
    power = Add (realSquared, imaginarySquared)
)";

}  // namespace

std::string offlineSegmentationGraph(std::string_view outputName, bool rankTwo, bool middleVoice)
{
    const std::string name(outputName);
    const std::string header = rankTwo ? "segmentation (float[1,1,160000] audio) => (float[589,7] " + name + ")"
                                       : "segmentation (float[N,1,160000] audio) => (float[N,589,7] " + name + ")";
    return header + "\n<" + kInitializers + R"(
    float speechEnergy = {0.0001},
    float energyFloor = {1e-12},
    float energyGain = {20.0},
    float hertzPerBin = {59.25925925925926},
    float lowBoundary = {1500.0},
    float highBoundary = {2500.0},
    float centroidScale = {0.02},
    float powerFloor = {1e-9},
    float[1,1] nothing = {0.0},
    int64[3] poolShape = {-1, 1, 589},
    int64[2] columnShape = {-1, 1},
    int64[)" + (rankTwo ? std::string("2] outputShape = {589, 7}") : std::string("3] outputShape = {-1, 589, 7}"))
        + R"(
> {)" + kOfflineStandInsPowerSpectrum + R"(
    squares = Mul (frames, frames)
    frameEnergy = ReduceMean <axes = [1], keepdims = 1> (squares)
    frameEnergyRow = Reshape (frameEnergy, poolShape)
    frameEnergyPooled = AveragePool <kernel_shape = [31], pads = [15, 15], count_include_pad = 0> (frameEnergyRow)
    energy = Reshape (frameEnergyPooled, columnShape)
    flooredEnergy = Add (energy, energyFloor)
    logEnergy = Log (flooredEnergy)
    logThreshold = Log (speechEnergy)
    aboveThreshold = Sub (logEnergy, logThreshold)
    speechLogit = Mul (aboveThreshold, energyGain)
    speech = Sigmoid (speechLogit)
    hertz = Mul (k, hertzPerBin)
    weightedPower = Mul (power, hertz)
    frameNumerator = ReduceSum <keepdims = 1> (weightedPower, axisOne)
    frameNumeratorRow = Reshape (frameNumerator, poolShape)
    frameNumeratorPooled = AveragePool <kernel_shape = [31], pads = [15, 15], count_include_pad = 0> (frameNumeratorRow)
    centroidNumerator = Reshape (frameNumeratorPooled, columnShape)
    framePower = ReduceSum <keepdims = 1> (power, axisOne)
    framePowerRow = Reshape (framePower, poolShape)
    framePowerPooled = AveragePool <kernel_shape = [31], pads = [15, 15], count_include_pad = 0> (framePowerRow)
    totalPower = Reshape (framePowerPooled, columnShape)
    flooredPower = Add (totalPower, powerFloor)
    centroid = Div (centroidNumerator, flooredPower)
    overLow = Sub (centroid, lowBoundary)
    overLowScaled = Mul (overLow, centroidScale)
    aboveLow = Sigmoid (overLowScaled)
    overHigh = Sub (centroid, highBoundary)
    overHighScaled = Mul (overHigh, centroidScale)
    aboveHigh = Sigmoid (overHighScaled)
    silence = Sub (one, speech)
    belowLow = Sub (one, aboveLow)
    voiceA = Mul (speech, belowLow)
    between = Sub (aboveLow, aboveHigh)
    both = Mul (speech, between)
    voiceB = Mul (speech, aboveHigh)
    zeros = Mul (speech, nothing)
    frameScores = Concat <axis = 1> )" + std::string(middleVoice ? "(silence, voiceA, voiceB, both, zeros, zeros, zeros)"
                                                                  : "(silence, voiceA, voiceB, zeros, both, zeros, zeros)")
        + R"(
    )" + name + R"( = Reshape (frameScores, outputShape)
}
)";
}

std::string offlineSegmentationDescription(std::string_view outputName, bool rankTwo)
{
    const std::string input = rankTwo
        ? R"({"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]})"
        : R"({"name": "audio", "dataType": "float32", "shape": [1, 1, 160000], "sizeRanges": [[1, 32], [1, 1], [160000, 160000]]})";
    return R"({"inputs": [)" + input + R"(], "outputs": [{"name": ")" + std::string(outputName)
        + R"(", "dataType": "float32"}], "metadata": {"shortDescription": "offline segmentation stand-in"}})";
}

std::string fbankGraph()
{
    return std::string("fbank (float[N,1,160000] audio) => (float[N,589,136] fbank_features)\n<") + kInitializers + R"(
    float logFloor = {1e-6},
    int64[3] featureShape = {-1, 589, 136}
> {)" + kOfflineStandInsPowerSpectrum + R"(
    flooredPower = Add (power, logFloor)
    logPower = Log (flooredPower)
    fbank_features = Reshape (logPower, featureShape)
}
)";
}

std::string fbankDescription()
{
    return R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000],
                 "sizeRanges": [[1, 32], [1, 1], [160000, 160000]]}],
  "outputs": [{"name": "fbank_features", "dataType": "float32"}],
  "metadata": {"shortDescription": "filter-bank stand-in: log band powers"}})";
}

std::string offlineEmbeddingGraph()
{
    return R"(
embedding (float[1,589,136] fbank_features, float[1,589] weights) => (float[1,256] embedding)
<
    int64[2] featureShape = {589, 136},
    int64[2] projectionShape = {136, 256},
    int64[1] axisOne = {1},
    float weightFloor = {1e-6},
    float half = {0.5}
> {
    features = Reshape (fbank_features, featureShape)
    weightedSum = MatMul (weights, features)
    weightTotal = ReduceSum <keepdims = 1> (weights, axisOne)
    flooredTotal = Add (weightTotal, weightFloor)
    mean = Div (weightedSum, flooredTotal)
    meanOfBands = ReduceMean <axes = [1], keepdims = 1> (mean)
    centred = Sub (mean, meanOfBands)
    base = ConstantOfShape <value = float[1] {0.0}> (projectionShape)
    diagonal = EyeLike <k = 0> (base)
    shifted = EyeLike <k = 120> (base)
    shiftedHalf = Mul (shifted, half)
    projection = Add (diagonal, shiftedHalf)
    embedding = MatMul (centred, projection)
}
)";
}

std::string offlineEmbeddingDescription()
{
    return R"({"inputs": [
    {"name": "fbank_features", "dataType": "float32", "shape": [1, 589, 136]},
    {"name": "weights", "dataType": "float32", "shape": [1, 589]}],
  "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}],
  "metadata": {"shortDescription": "embedding stand-in: weighted, centred band powers through a fixed matrix"}})";
}

std::string pldaRhoGraph(std::int64_t rhoValues)
{
    return "plda (float[N,256] embeddings) => (float[N," + std::to_string(rhoValues) + R"(] rho)
<
    int64[3] pairs = {-1, 128, 2},
    int64[1] lastAxis = {2},
    int64[1] start = {0},
    int64[1] end = {)" + std::to_string(rhoValues) + R"(},
    int64[1] axisOne = {1},
    float three = {3.0}
> {
    paired = Reshape (embeddings, pairs)
    summed = ReduceSum <keepdims = 0> (paired, lastAxis)
    scaled = Mul (summed, three)
    rho = Slice (scaled, start, end, axisOne)
}
)";
}

std::string pldaRhoDescription(std::int64_t rhoValues)
{
    return R"({"inputs": [{"name": "embeddings", "dataType": "float32", "shape": [1, 256], "sizeRanges": [[1, 32], [256, 256]]}],
  "outputs": [{"name": "rho", "dataType": "float32"}],
  "metadata": {"shortDescription": "PLDA stand-in: pair sums, )" + std::to_string(rhoValues) + R"( values"}})";
}

std::string pldaParametersJson(const std::vector<float>& psi)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    for (const float value : psi) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)
            | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        encoded += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    std::string broken;
    for (std::size_t i = 0; i < encoded.size(); i += 76) broken += encoded.substr(i, 76) + "\\n";
    return R"({"tensors": {"psi": {"shape": [)" + std::to_string(psi.size()) + R"(], "data_base64": ")" + broken
        + R"("}}, "note": "stand-in"})";
}

void writeOfflineBundle(const fs::path& modelsFolder, bool middleVoice)
{
    const fs::path repository = modelsFolder / "speaker-diarization";
    writeCompiledModel(repository, "Segmentation.mlmodelc", offlineSegmentationGraph("segments", false, middleVoice),
                       offlineSegmentationDescription());
    writeCompiledModel(repository, "FBank.mlmodelc", fbankGraph(), fbankDescription());
    writeCompiledModel(repository, "Embedding.mlmodelc", offlineEmbeddingGraph(), offlineEmbeddingDescription());
    writeCompiledModel(repository, "PldaRho.mlmodelc", pldaRhoGraph(), pldaRhoDescription());
    std::ofstream(repository / "plda-parameters.json") << pldaParametersJson(std::vector<float>(128, 2.0f));
    std::ofstream(repository / ModelCache::revisionMarkerName) << repo::effectiveRevision(Repo::diarizer);
}

std::vector<float> speakMiddleVoice(const fs::path& folder, const std::string& text)
{
    const fs::path spoken = folder / "middle.wav";
    const fs::path shaped = folder / "middle.f32";
    EXPECT_EQ(runCommand({"espeak-ng", "-v", "en+m1", "-p", "50", "-s", "140", "-w", spoken.string(), text}).exitCode, 0);
    EXPECT_EQ(runCommand({"sox", spoken.string(), "-t", "f32", "-r", "16000", "-c", "1", shaped.string(), "sinc", "1600-2400"})
                  .exitCode,
              0);
    auto samples = readFloats(shaped);
    fs::remove(spoken);
    fs::remove(shaped);
    return samples;
}

}  // namespace vocalbrook::testing
