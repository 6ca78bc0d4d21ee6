#include "DiarizerStandIns.h"

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

namespace {

std::string shapeList(const std::vector<std::int64_t>& shape)
{
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
    return text;
}

// Power spectrum of `frames` [N,270] into `power` [N,136]: a DFT as two matrix products with
// bases computed in the graph.
constexpr const char* kPowerSpectrum = R"(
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

// Constants shared by both graphs, as initializers: 2π/270, frame and bin counts.
constexpr const char* kSpectrumInitializers = R"(
    float zero = {0.0},
    float one = {1.0},
    float frameLength = {270.0},
    float bins = {136.0},
    float radiansPerStep = {0.023271056693257725},
    int64[1] axisZero = {0},
    int64[1] axisOne = {1},
    int64[2] framesShape = {589, 270},
)";

}  // namespace

std::string segmentationGraph()
{
    return std::string(R"(
segmentation (float[1,1,160000] audio) => (float[1,589,7] segments)
<)") + kSpectrumInitializers
        + R"(
    int64[1] headStart = {0},
    int64[1] headEnd = {159030},
    int64[1] sampleAxis = {2},
    float speechEnergy = {0.0001},
    float energyFloor = {1e-12},
    float energyGain = {20.0},
    float hertzPerBin = {59.25925925925926},
    float lowBoundary = {1500.0},
    float highBoundary = {2500.0},
    float centroidScale = {0.02},
    float powerFloor = {1e-9},
    float[1,1] nothing = {0.0},
    int64[3] poolShape = {1, 1, 589},
    int64[2] columnShape = {589, 1}
> {
    head = Slice (audio, headStart, headEnd, sampleAxis)
    frames = Reshape (head, framesShape)
)" + kPowerSpectrum
        + R"(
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
    frameScores = Concat <axis = 1> (silence, voiceA, voiceB, zeros, both, zeros, zeros)
    segments = Unsqueeze (frameScores, axisZero)
}
)";
}

std::string segmentationDescription()
{
    return R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "type": "multiArray", "dataType": "float32", "shape": [1, 589, 7]}],
  "metadata": {"shortDescription": "powerset segmentation stand-in: frame energy and spectral centroid"}
})";
}

std::string embeddingGraph()
{
    return std::string(R"(
embedding (float[3,160000] waveform, float[3,589] mask) => (float[1,256] embedding)
<)") + kSpectrumInitializers
        + R"(
    int64[2] rowStart = {0, 0},
    int64[2] rowEnd = {1, 159030},
    int64[2] rowAxes = {0, 1},
    int64[1] firstRowStart = {0},
    int64[1] firstRowEnd = {1},
    float logFloor = {1e-6},
    float weightFloor = {1e-6},
    int64[4] padding = {0, 0, 0, 120}
> {
    row = Slice (waveform, rowStart, rowEnd, rowAxes)
    frames = Reshape (row, framesShape)
)" + kPowerSpectrum
        + R"(
    flooredPower = Add (power, logFloor)
    logPower = Log (flooredPower)
    weights = Slice (mask, firstRowStart, firstRowEnd, axisZero)
    weightedSum = MatMul (weights, logPower)
    weightTotal = ReduceSum <keepdims = 1> (weights, axisOne)
    flooredTotal = Add (weightTotal, weightFloor)
    shape = Div (weightedSum, flooredTotal)
    shapeMean = ReduceMean <axes = [1], keepdims = 1> (shape)
    centred = Sub (shape, shapeMean)
    embedding = Pad (centred, padding)
}
)";
}

std::string embeddingDescription()
{
    return R"({
  "inputs": [
    {"name": "waveform", "type": "multiArray", "dataType": "float32", "shape": [3, 160000]},
    {"name": "mask", "type": "multiArray", "dataType": "float32", "shape": [3, 589]}
  ],
  "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32", "shape": [1, 256]}],
  "metadata": {"shortDescription": "speaker embedding stand-in: centred spectral shape under the mask"}
})";
}

std::string echoEmbeddingGraph(std::string_view outputName, std::int64_t outputLength)
{
    const std::int64_t waveformValues = outputLength - 21;
    const std::string name(outputName);
    return "echo (float[3,160000] waveform, float[3,7] mask) => (float[1," + std::to_string(outputLength) + "] " + name
        + R"()
<
    int64[2] flat = {1, 21},
    int64[2] start = {0, 79995},
    int64[2] end = {1, )"
        + std::to_string(79995 + waveformValues) + R"(},
    int64[2] axes = {0, 1}
> {
    rows = Reshape (mask, flat)
    samples = Slice (waveform, start, end, axes)
    )" + name
        + R"( = Concat <axis = 1> (rows, samples)
}
)";
}

std::string echoEmbeddingDescription(std::string_view outputName, std::int64_t outputLength)
{
    return R"({
  "inputs": [
    {"name": "waveform", "type": "multiArray", "dataType": "float32", "shape": [3, 160000]},
    {"name": "mask", "type": "multiArray", "dataType": "float32", "shape": [3, 7]}
  ],
  "outputs": [{"name": ")"
        + std::string(outputName) + R"(", "type": "multiArray", "dataType": "float32", "shape": [1, )"
        + std::to_string(outputLength) + R"(]}],
  "metadata": {"shortDescription": "echo of the extractor's inputs"}
})";
}

std::string constantSegmentationGraph(const std::vector<std::int64_t>& shape, std::int64_t winner)
{
    // Base of zeros, plus one-hot along the last axis broadcast over the rest.
    const std::int64_t classes = shape.empty() ? 0 : shape.back();
    std::string oneHot;
    for (std::int64_t c = 0; c < classes; ++c) oneHot += std::string(c ? ", " : "") + (c == winner ? "1.0" : "0.0");
    return "constant (float[1,1,160000] audio) => (float[" + shapeList(shape) + R"(] segments)
<
    int64[)" + std::to_string(shape.size())
        + "] outputShape = {" + shapeList(shape) + R"(},
    float[)" + std::to_string(classes)
        + "] classes = {" + oneHot + R"(}
> {
    difference = Sub (audio, audio)
    nothing = ReduceSum <keepdims = 0> (difference)
    expanded = Expand (classes, outputShape)
    segments = Add (expanded, nothing)
}
)";
}

std::string constantSegmentationDescription(const std::vector<std::int64_t>& shape)
{
    return R"({
  "inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "type": "multiArray", "dataType": "float32", "shape": [)"
        + shapeList(shape) + R"(]}],
  "metadata": {"shortDescription": "constant segmentation"}
})";
}

void writeStandInModels(const fs::path& folder)
{
    writeCompiledModel(folder, "pyannote_segmentation.mlmodelc", segmentationGraph(), segmentationDescription());
    writeCompiledModel(folder, "wespeaker_v2.mlmodelc", embeddingGraph(), embeddingDescription());
}

std::vector<float> speak(const fs::path& folder, Voice voice, const std::string& text)
{
    static std::atomic<int> counter{0};
    const std::string stem = "voice" + std::to_string(counter++);
    const fs::path spoken = folder / (stem + ".wav");
    const fs::path shaped = folder / (stem + ".f32");
    const bool low = voice == Voice::a;
    const CommandResult said = runCommand({"espeak-ng", "-v", low ? "en+m3" : "en+f4", "-p", low ? "20" : "80", "-s",
                                           low ? "150" : "160", "-w", spoken.string(), text});
    EXPECT_EQ(said.exitCode, 0) << said.output;
    const CommandResult converted = runCommand({"sox", spoken.string(), "-t", "f32", "-r", "16000", "-c", "1",
                                                shaped.string(), "sinc", low ? "-900" : "2500"});
    EXPECT_EQ(converted.exitCode, 0) << converted.output;
    auto samples = readFloats(shaped);
    fs::remove(spoken);
    fs::remove(shaped);
    return samples;
}

TwoVoiceRecording makeTwoVoiceRecording(const fs::path& folder, const std::vector<Turn>& turns, double duration)
{
    TwoVoiceRecording recording;
    recording.samples.assign(static_cast<std::size_t>(duration * 16000), 0.0f);
    for (const auto& turn : turns) {
        const auto spoken = speak(folder, turn.voice, turn.text);
        const auto offset = static_cast<std::size_t>(turn.start * 16000);
        const std::size_t count = std::min(spoken.size(), recording.samples.size() - std::min(offset, recording.samples.size()));
        for (std::size_t i = 0; i < count; ++i) recording.samples[offset + i] += spoken[i];
        recording.speech.push_back({turn.voice, {turn.start, turn.start + static_cast<double>(count) / 16000}});
    }
    return recording;
}

}  // namespace vocalbrook::testing
