#include "ScriptedAsrModels.h"

#include "OnnxTestModels.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kTopKStart = 8;

std::string num(long long value)
{
    return std::to_string(value);
}

// Audio in, frames out: samples past "audio_length" are silenced, the audio is cut into 1280-sample
// frames on the last axis, channel 4 tells whether every sample was declared valid and channel 5
// whether a poison marker lies inside the declared audio.
std::string framingBody()
{
    return R"(
    shape = Shape (audio_signal)
    lastAxis = Constant <value = int64[1] {1}> ()
    n = Gather <axis = 0> (shape, lastAxis)
    zero = Constant <value = int64 {0}> ()
    step = Constant <value = int64 {1}> ()
    nScalar = Squeeze (n)
    positions = Range (zero, nScalar, step)
    length = Cast <to = 7> (audio_length)
    inside = Less (positions, length)
    keep = Cast <to = 1> (inside)
    masked = Mul (audio_signal, keep)
    frame = Constant <value = int64[1] {1280}> ()
    frameLess = Constant <value = int64[1] {1279}> ()
    nUp = Add (n, frameLess)
    frames = Div (nUp, frame)
    paddedN = Mul (frames, frame)
    padCount = Sub (paddedN, n)
    zeros3 = Constant <value = int64[3] {0, 0, 0}> ()
    pads = Concat <axis = 0> (zeros3, padCount)
    padded = Pad (masked, pads)
    one = Constant <value = int64[1] {1}> ()
    framedShape = Concat <axis = 0> (one, frames, frame)
    framed = Reshape (padded, framedShape)
    raw = Transpose <perm = [0, 2, 1]> (framed)
    full = GreaterOrEqual (length, n)
    fullF = Cast <to = 1> (full)
    flagShape = Concat <axis = 0> (one, one, frames)
    ones3 = Constant <value = int64[3] {1, 1, 1}> ()
    fullR = Reshape (fullF, ones3)
    fullChannel = Expand (fullR, flagShape)
    channelAxis = Constant <value = int64[1] {1}> ()
    c0 = Constant <value = int64[1] {0}> ()
    c3 = Constant <value = int64[1] {3}> ()
    c4 = Constant <value = int64[1] {4}> ()
    c6 = Constant <value = int64[1] {6}> ()
    c1280 = Constant <value = int64[1] {1280}> ()
    markers = Slice (raw, c3, c4, channelAxis)
    lowest = ReduceMin <keepdims = 1> (markers)
    zeroF = Constant <value = float {0}> ()
    poisoned = Less (lowest, zeroF)
    poisonF = Cast <to = 1> (poisoned)
    poisonChannel = Expand (poisonF, flagShape)
    head = Slice (raw, c0, c4, channelAxis)
    tail = Slice (raw, c6, c1280, channelAxis)
    flagged = Concat <axis = 1> (head, fullChannel, poisonChannel, tail)
    frameLen = Add (length, frameLess)
    frameCount = Div (frameLen, frame)
)";
}

std::string preprocessorGraph()
{
    return "preprocessor (float[1,N] audio_signal, int32[1] audio_length) => (float[1,1280,F] mel, int32[1] mel_length) {"
        + framingBody() + R"(
    mel = Identity (flagged)
    mel_length = Cast <to = 6> (frameCount)
}
)";
}

std::string fusedPreprocessorGraph(int hidden)
{
    return "preprocessor (float[1,N] audio_signal, int32[1] audio_length) => (float[1," + num(hidden)
        + ",F] encoder, int32[1] encoder_length) {" + framingBody() + R"(
    cH = Constant <value = int64[1] {)" + num(hidden) + R"(}> ()
    encoder = Slice (flagged, c0, cH, channelAxis)
    encoder_length = Cast <to = 6> (frameCount)
}
)";
}

// Mel frames in, encoder frames out: frames past "mel_length" are silenced and channel 6 tells
// whether the full mel length was declared.
std::string encoderGraph(int hidden, bool timeMajor)
{
    const std::string outputShape = timeMajor ? "float[1,F," + num(hidden) + "]" : "float[1," + num(hidden) + ",F]";
    return "encoder (float[1,1280,F] mel, int32[1] mel_length) => (" + outputShape
        + R"( encoder, int32[1] encoder_length) {
    shape = Shape (mel)
    timeAxis = Constant <value = int64[1] {2}> ()
    f = Gather <axis = 0> (shape, timeAxis)
    fScalar = Squeeze (f)
    zero = Constant <value = int64 {0}> ()
    step = Constant <value = int64 {1}> ()
    positions = Range (zero, fScalar, step)
    length = Cast <to = 7> (mel_length)
    inside = Less (positions, length)
    keep = Cast <to = 1> (inside)
    masked = Mul (mel, keep)
    full = GreaterOrEqual (length, f)
    fullF = Cast <to = 1> (full)
    one = Constant <value = int64[1] {1}> ()
    ones3 = Constant <value = int64[3] {1, 1, 1}> ()
    fullR = Reshape (fullF, ones3)
    flagShape = Concat <axis = 0> (one, one, f)
    fullChannel = Expand (fullR, flagShape)
    channelAxis = Constant <value = int64[1] {1}> ()
    c0 = Constant <value = int64[1] {0}> ()
    c6 = Constant <value = int64[1] {6}> ()
    c7 = Constant <value = int64[1] {7}> ()
    cH = Constant <value = int64[1] {)" + num(hidden) + R"(}> ()
    head = Slice (masked, c0, c6, channelAxis)
    tail = Slice (masked, c7, cH, channelAxis)
    hiddenFirst = Concat <axis = 1> (head, fullChannel, tail)
    encoder = )" + (timeMajor ? "Transpose <perm = [0, 2, 1]> (hiddenFirst)" : "Identity (hiddenFirst)") + R"(
    encoder_length = Identity (mel_length)
}
)";
}

std::string decoderGraph(int layers)
{
    const std::string state = "float[" + num(layers) + ",1,640]";
    return "decoder (int32[1,1] targets, int32[1] target_length, " + state + " h_in, " + state + " c_in) => (float[1,640,1] decoder, "
        + state + " h_out, " + state + R"( c_out) {
    token = Cast <to = 1> (targets)
    ones3 = Constant <value = int64[3] {1, 1, 1}> ()
    tokenR = Reshape (token, ones3)
    outShape = Constant <value = int64[3] {1, 640, 1}> ()
    decoder = Expand (tokenR, outShape)
    oneF = Constant <value = float {1}> ()
    h_out = Add (h_in, oneF)
    zeroF = Constant <value = float {0}> ()
    cleared = Mul (c_in, zeroF)
    c_out = Add (cleared, tokenR)
}
)";
}

std::string jointSlices()
{
    return R"(
    axis = Constant <value = int64[1] {1}> ()
    c0 = Constant <value = int64[1] {0}> ()
    c1 = Constant <value = int64[1] {1}> ()
    c2 = Constant <value = int64[1] {2}> ()
    c3 = Constant <value = int64[1] {3}> ()
    c4 = Constant <value = int64[1] {4}> ()
    c5 = Constant <value = int64[1] {5}> ()
    c6 = Constant <value = int64[1] {6}> ()
    c7 = Constant <value = int64[1] {7}> ()
    tok = Slice (encoder_step, c0, c1, axis)
    dur = Slice (encoder_step, c1, c2, axis)
    prob = Slice (encoder_step, c2, c3, axis)
    gate = Slice (encoder_step, c3, c4, axis)
    pFlag = Slice (encoder_step, c4, c5, axis)
    poison = Slice (encoder_step, c5, c6, axis)
    qFlag = Slice (encoder_step, c6, c7, axis)
    half = Constant <value = float {0.5}> ()
    oneF = Constant <value = float {1}> ()
    twoF = Constant <value = float {2}> ()
    hasToken = Greater (tok, half)
    clean = Less (poison, half)
    needsQ = Equal (gate, oneF)
    qOk = Greater (qFlag, half)
    notNeedsQ = Not (needsQ)
    gateQ = Or (notNeedsQ, qOk)
    needsP = Equal (gate, twoF)
    pOk = Greater (pFlag, half)
    notNeedsP = Not (needsP)
    gateP = Or (notNeedsP, pOk)
    a = And (hasToken, clean)
    b = And (gateQ, gateP)
    emit = And (a, b)
)";
}

std::string topKSlices(int topK)
{
    return "    kIdStart = Constant <value = int64[1] {" + num(kTopKStart) + "}> ()\n"
        + "    kIdEnd = Constant <value = int64[1] {" + num(kTopKStart + topK) + "}> ()\n"
        + "    kLogitEnd = Constant <value = int64[1] {" + num(kTopKStart + 2 * topK) + "}> ()\n"
        + "    idColumn = Slice (encoder_step, kIdStart, kIdEnd, axis)\n"
        + "    logitColumn = Slice (encoder_step, kIdEnd, kLogitEnd, axis)\n"
        + "    idRow = Transpose <perm = [0, 2, 1]> (idColumn)\n"
        + "    top_k_logits = Transpose <perm = [0, 2, 1]> (logitColumn)\n";
}

std::string jointGraph(int hidden, int blankId, int topK)
{
    std::string outputs = "int32[1,1,1] token_id, float[1,1,1] token_prob, int32[1,1,1] duration";
    if (topK > 0) outputs += ", int32[1,1," + num(topK) + "] top_k_ids, float[1,1," + num(topK) + "] top_k_logits";
    std::string body = jointSlices();
    body += "    blank = Constant <value = float {" + num(blankId) + "}> ()\n";
    body += "    chosen = Where (emit, tok, blank)\n    token_id = Cast <to = 6> (chosen)\n";
    body += "    token_prob = Where (emit, prob, oneF)\n    duration = Cast <to = 6> (dur)\n";
    if (topK > 0) body += topKSlices(topK) + "    top_k_ids = Cast <to = 6> (idRow)\n";
    return "joint (float[1," + num(hidden) + ",1] encoder_step, float[1,640,1] decoder_step) => (" + outputs + ") {"
        + body + "}\n";
}

nlohmann::json feature(const std::string& name, const std::string& type, std::vector<long long> shape)
{
    return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

std::string describe(nlohmann::json inputs, nlohmann::json outputs)
{
    return nlohmann::json{{"inputs", inputs}, {"outputs", outputs}, {"metadata", {{"shortDescription", "scripted"}}}}
        .dump(2);
}

std::string jointDescription(int hidden, int topK, const std::string& idType = "int32")
{
    nlohmann::json outputs = nlohmann::json::array({feature("token_id", "int32", {1, 1, 1}),
                                                    feature("token_prob", "float32", {1, 1, 1}),
                                                    feature("duration", "int32", {1, 1, 1})});
    if (topK > 0) {
        outputs.push_back(feature("top_k_ids", idType, {1, 1, topK}));
        outputs.push_back(feature("top_k_logits", "float32", {1, 1, topK}));
    }
    return describe({feature("encoder_step", "float32", {1, hidden, 1}), feature("decoder_step", "float32", {1, 640, 1})},
                    outputs);
}

}  // namespace

std::vector<float> scriptedAudio(int sampleCount, const std::vector<ScriptedToken>& script)
{
    std::vector<float> audio(static_cast<std::size_t>(sampleCount), 0.0f);
    for (const ScriptedToken& entry : script) {
        const std::size_t base = static_cast<std::size_t>(entry.frame) * kFrame;
        const auto put = [&](std::size_t offset, float value) {
            if (base + offset < audio.size()) audio[base + offset] = value;
        };
        put(0, static_cast<float>(entry.token));
        put(1, static_cast<float>(entry.durationClass));
        put(2, entry.probability);
        put(3, static_cast<float>(entry.gate));
        for (std::size_t i = 0; i < entry.topKIds.size(); ++i) put(kTopKStart + i, static_cast<float>(entry.topKIds[i]));
        for (std::size_t i = 0; i < entry.topKLogits.size(); ++i) {
            put(kTopKStart + entry.topKIds.size() + i, entry.topKLogits[i]);
        }
    }
    return audio;
}

void poisonFrame(std::vector<float>& audio, int frame)
{
    audio.at(static_cast<std::size_t>(frame) * kFrame + 3) = static_cast<float>(kPoison);
}

Vocabulary scriptedVocabulary(AsrModelVersion version, const std::map<int, std::string>& pieces)
{
    Vocabulary vocabulary;
    for (int id = 0; id < asrModelVersion::blankId(version); ++id) vocabulary[id] = "\u2581w" + std::to_string(id);
    for (const auto& [id, piece] : pieces) vocabulary[id] = piece;
    return vocabulary;
}

void writeScriptedModelSet(const fs::path& folder, AsrModelVersion version, const ScriptedModelOptions& options,
                           const Vocabulary& vocabulary)
{
    fs::create_directories(folder);
    const int hidden = asrModelVersion::encoderHiddenSize(version);
    const int layers = asrModelVersion::decoderLayers(version);
    const AsrModelFileNames files = AsrModels::getModelFileNames(version);
    if (asrModelVersion::hasFusedEncoder(version)) {
        writeCompiledModel(folder, "Preprocessor.mlmodelc", fusedPreprocessorGraph(hidden),
                           describe({feature("audio_signal", "float32", {1, -1}), feature("audio_length", "int32", {1})},
                                    {feature("encoder", "float32", {1, hidden, -1}),
                                     feature("encoder_length", "int32", {1})}));
    } else {
        writeCompiledModel(folder, "Preprocessor.mlmodelc", preprocessorGraph(),
                           describe({feature("audio_signal", "float32", {1, -1}), feature("audio_length", "int32", {1})},
                                    {feature("mel", "float32", {1, 1280, -1}), feature("mel_length", "int32", {1})}));
        const std::vector<long long> encoderShape
            = options.timeMajorEncoder ? std::vector<long long>{1, -1, hidden} : std::vector<long long>{1, hidden, -1};
        writeCompiledModel(folder, files.encoder, encoderGraph(hidden, options.timeMajorEncoder),
                           describe({feature("mel", "float32", {1, 1280, -1}), feature("mel_length", "int32", {1})},
                                    {feature("encoder", "float32", encoderShape),
                                     feature("encoder_length", "int32", {1})}));
    }
    const std::vector<long long> state{layers, 1, 640};
    writeCompiledModel(folder, files.decoder, decoderGraph(layers),
                       describe({feature("targets", "int32", {1, 1}), feature("target_length", "int32", {1}),
                                 feature("h_in", "float32", state), feature("c_in", "float32", state)},
                                {feature("decoder", "float32", {1, 640, 1}), feature("h_out", "float32", state),
                                 feature("c_out", "float32", state)}));
    writeCompiledModel(folder, files.joint, jointGraph(hidden, asrModelVersion::blankId(version), options.topK),
                       jointDescription(hidden, options.topK));
    const Vocabulary pieces = vocabulary.empty() ? scriptedVocabulary(version) : vocabulary;
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, piece] : pieces) document[std::to_string(id)] = piece;
    std::ofstream(folder / files.vocabulary) << document.dump();
}

void writeFloatWav(const fs::path& path, const std::vector<float>& samples, int channels)
{
    const auto width = static_cast<std::uint16_t>(4 * channels);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * width);
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](std::uint32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
    const auto u16 = [&out](std::uint16_t value) { out.write(reinterpret_cast<const char*>(&value), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(static_cast<std::uint16_t>(channels));
    u32(16000);
    u32(16000U * width);
    u16(width);
    u16(32);
    out.write("data", 4);
    u32(dataBytes);
    if (channels == 1) {
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
        return;
    }
    std::vector<float> frames;
    frames.reserve(samples.size() * static_cast<std::size_t>(channels));
    for (const float sample : samples) frames.insert(frames.end(), static_cast<std::size_t>(channels), sample);
    out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(dataBytes));
}

}  // namespace vocalbrook::testing
