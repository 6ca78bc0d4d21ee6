#pragma once

// Tiny graphs honouring the eight StyleTTS2 stage contracts (names, shapes, types), written with
// python3-onnx. Multi-output stages declare their outputs in an order other than the ascending
// name order the synthesizer reads them by. BERT and the sampler take fixed sizes per bucket, so a
// wrongly padded input is refused. The duration predictor's logits are scripted by position:
// durations 2, 1, 3, 1 repeating (the fourth sums to about 0 and is raised to 1). The upsampling
// decoder gives 300 samples per frame.
#include "OnnxTestModels.h"

#include "Vocalbrook/ModelNames.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace styletts2test {

namespace names = vocalbrook::ModelNames::StyleTTS2;

inline constexpr int kA = 4;  // text encoder channels
inline constexpr int kB = 3;  // BERT values per token
inline constexpr int kE = 5;  // d_en channels
inline constexpr int kD = 6;  // duration features
inline constexpr int kK = 4;  // logit channels
inline constexpr int kScriptedTokens = 300;

inline int scriptedDuration(int position)
{
    static const int pattern[] = {2, 1, 3, 1};
    return pattern[position % 4];
}

inline std::string values(const std::vector<float>& list)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + std::to_string(list[i]);
    return text;
}

inline std::vector<float> ramp(int count, float scale, float offset = 0.0F)
{
    std::vector<float> list;
    for (int i = 0; i < count; ++i) list.push_back(offset + static_cast<float>(i) * scale);
    return list;
}

inline std::string textEncoderGraph()
{
    return R"(
text_encoder (int64[1,N] tokens, int64[1] input_lengths, float[1,N] text_mask) => (float[1,4,N] t_en)
<float[4,1] ch = {0.0, 0.125, 0.25, 0.375}, float[1] q = {0.25}, float[1] zero = {0.0}, int64[1] ax = {1}>
{
    tf = Cast <to = 1> (tokens)
    a = Mul (tf, q)
    m = Add (a, text_mask)
    u = Unsqueeze (m, ax)
    lf = Cast <to = 1> (input_lengths)
    lz = Mul (lf, zero)
    b = Add (u, lz)
    t_en = Add (b, ch)
}
)";
}

inline std::string textEncoderDescription()
{
    return R"({"inputs": [{"name": "tokens", "dataType": "int32", "shape": [1, -1]},
                          {"name": "input_lengths", "dataType": "int32", "shape": [1]},
                          {"name": "text_mask", "dataType": "float32", "shape": [1, -1]}],
               "outputs": [{"name": "t_en"}]})";
}

// `wideDEn`: d_en always has 512 channels and 64 steps, whatever T is.
inline std::string bertGraph(bool wideDEn = false)
{
    const std::string dEn = wideDEn ? "    d_en = ConstantOfShape <value = float[1] {0.5}> (wide)\n" : R"(
    e1 = Mul (tf, eighth)
    e2 = Add (e1, mf)
    v = Unsqueeze (e2, ax1)
    d_en = Add (v, ec)
)";
    const std::string dEnType = wideDEn ? "float[1,512,64] d_en" : "float[1,5,T] d_en";
    return "bert (int64[1,T] tokens, int64[1,T] attention_mask) => (" + dEnType + ", float[1,T,3] bert_dur)\n"
        "<float[3] bc = {0.0, 0.125, 0.25}, float[5,1] ec = {" + values(ramp(kE, 0.0625F)) + "}, "
        "float[1] half = {0.5}, float[1] quarter = {0.25}, float[1] eighth = {0.125}, int64[1] ax1 = {1}, "
        "int64[1] ax2 = {2}, int64[3] wide = {1, 512, 64}>\n" + R"({
    tf = Cast <to = 1> (tokens)
    mf = Cast <to = 1> (attention_mask)
    a = Mul (tf, half)
    b = Mul (mf, quarter)
    s = Add (a, b)
    u = Unsqueeze (s, ax2)
    bert_dur = Add (u, bc)
)" + dEn + "}\n";
}

inline std::string bertDescription(int t)
{
    const std::string T = std::to_string(t);
    return R"({"inputs": [{"name": "tokens", "dataType": "int32", "shape": [1, )" + T + R"(]},
                          {"name": "attention_mask", "dataType": "int32", "shape": [1, )" + T + R"(]}],
               "outputs": [{"name": "d_en"}, {"name": "bert_dur"}]})";
}

inline std::string refEncoderGraph(int styleValues = 256)
{
    const std::string n = std::to_string(styleValues);
    return "ref_encoder (float[1,1,80,R] mel) => (float[1," + n + "] ref_s)\n<float[" + n + "] rc = {"
        + values(ramp(styleValues, 1.0F / 256.0F)) + "}, int64[2] axes = {2, 3}, float[1] p = {0.0009765625}>\n" + R"({
    m = ReduceSum <keepdims = 0> (mel, axes)
    k = Mul (m, p)
    ref_s = Add (k, rc)
}
)";
}

inline std::string refEncoderDescription()
{
    return R"({"inputs": [{"name": "mel", "dataType": "float32", "shape": [1, 1, 80, -1]}],
               "outputs": [{"name": "ref_s"}]})";
}

inline std::string samplerGraph()
{
    return R"(
sampler (float[1,1,256] noise_init, float[4,1,1,256] noises_aux, float[1,T,3] embedding, float[1,256] features)
    => (float[1,256] s_pred)
<int64[2] flat = {1, 256}, int64[1] ax0 = {0}, float[1] half = {0.5}, float[1] eighth = {0.125},
 float[1] quarter = {0.25}, float[1] p10 = {0.0009765625}>
{
    ni = Reshape (noise_init, flat)
    na = ReduceSum <keepdims = 0> (noises_aux, ax0)
    nr = Reshape (na, flat)
    es = ReduceSum <keepdims = 0> (embedding)
    a = Mul (ni, half)
    b = Mul (nr, eighth)
    c = Mul (features, quarter)
    d = Mul (es, p10)
    ab = Add (a, b)
    abc = Add (ab, c)
    s_pred = Add (abc, d)
}
)";
}

inline std::string samplerDescription(int t)
{
    return R"({"inputs": [{"name": "noise_init", "dataType": "float32", "shape": [1, 1, 256]},
                          {"name": "noises_aux", "dataType": "float32", "shape": [4, 1, 1, 256]},
                          {"name": "embedding", "dataType": "float32", "shape": [1, )" + std::to_string(t) + R"(, 3]},
                          {"name": "features", "dataType": "float32", "shape": [1, 256]}],
               "outputs": [{"name": "s_pred"}]})";
}

// Logits by position, scripted: a channel at +20 counts one frame, at −20 none.
inline std::string durationGraph(bool threeOutputs = false)
{
    std::vector<float> table;
    for (int i = 0; i < kScriptedTokens; ++i) {
        const int frames = i % 4 == 3 ? 0 : scriptedDuration(i);
        for (int c = 0; c < kK; ++c) table.push_back(c < frames ? 20.0F : -20.0F);
    }
    const std::string extraType = threeOutputs ? ", float[1,N,6] extra" : "";
    const std::string extra = threeOutputs ? "    extra = Identity (d)\n" : "";
    return "duration_predictor (float[1,5,N] d_en, float[1,128] s, float[1,N] text_mask) => (float[1,N,4] logits, "
           "float[1,N,6] d" + extraType + ")\n<float[1," + std::to_string(kScriptedTokens) + ",4] table = {"
        + values(table) + "}, float[6] dc = {" + values(ramp(kD, 0.5F)) + "}, int64[1] zero = {0}, int64[1] one = {1}, "
        "int64[1] two = {2}, float[1] p4 = {0.0625}, float[1] p10 = {0.0009765625}>\n" + R"({
    shp = Shape (d_en)
    n = Gather <axis = 0> (shp, two)
    logits = Slice (table, zero, n, one)
    ds = ReduceSum <keepdims = 0> (d_en, one)
    dm = Add (ds, text_mask)
    dq = Mul (dm, p4)
    u = Unsqueeze (dq, two)
    ss = ReduceSum <keepdims = 0> (s)
    sq = Mul (ss, p10)
    du = Add (u, dc)
    d = Add (du, sq)
)" + extra + "}\n";
}

inline std::string durationDescription(bool threeOutputs = false)
{
    return std::string(R"({"inputs": [{"name": "d_en", "dataType": "float32", "shape": [1, 5, -1]},
                          {"name": "s", "dataType": "float32", "shape": [1, 128]},
                          {"name": "text_mask", "dataType": "float32", "shape": [1, -1]}],
               "outputs": [{"name": "logits"}, {"name": "d"})") + (threeOutputs ? R"(, {"name": "extra"})" : "") + "]}";
}

inline std::string f0nGraph()
{
    return R"(
f0n (float[1,6,F] en, float[1,128] s) => (float[1,1,L] har_source, float[1,L] N_pred, float[1,L] F0_pred)
<int64[1] ax1 = {1}, int64[1] ax2 = {2}, int64[2] flat = {1, -1}, int64[3] flat3 = {1, 1, -1}, float[1] half = {0.5},
 float[1] quarter = {0.25}, float[1] eighth = {0.125}, float[1] p8 = {0.00390625}>
{
    e = ReduceSum <keepdims = 0> (en, ax1)
    u = Unsqueeze (e, ax2)
    h = Mul (u, half)
    c = Concat <axis = 2> (u, h)
    F0_pred = Reshape (c, flat)
    ss = ReduceSum <keepdims = 0> (s)
    n1 = Mul (F0_pred, quarter)
    n2 = Mul (ss, p8)
    N_pred = Sub (n1, n2)
    hh = Mul (F0_pred, eighth)
    har_source = Reshape (hh, flat3)
}
)";
}

inline std::string f0nDescription()
{
    return R"({"inputs": [{"name": "en", "dataType": "float32", "shape": [1, 6, -1]},
                          {"name": "s", "dataType": "float32", "shape": [1, 128]}],
               "outputs": [{"name": "har_source"}, {"name": "N_pred"}, {"name": "F0_pred"}]})";
}

inline std::string decoderPreGraph()
{
    return "decoder_pre (float[1,4,F] asr, float[1,L] f0_pred, float[1,L] n_pred, float[1,128] ref) => "
           "(float[1,512,L] x_pre)\n<float[512,1] ch = {" + values(ramp(512, 1.0F / 512.0F)) + "}, "
        "int64[1] ax1 = {1}, int64[1] ax2 = {2}, int64[2] flat = {1, -1}, float[1] half = {0.5}, "
        "float[1] quarter = {0.25}, float[1] p12 = {0.000244140625}>\n" + R"({
    a = ReduceSum <keepdims = 0> (asr, ax1)
    u = Unsqueeze (a, ax2)
    c = Concat <axis = 2> (u, u)
    af = Reshape (c, flat)
    b = Mul (f0_pred, half)
    cc = Mul (n_pred, quarter)
    t1 = Add (af, b)
    t = Add (t1, cc)
    ts = Unsqueeze (t, ax1)
    rs = ReduceSum <keepdims = 0> (ref)
    rq = Mul (rs, p12)
    x1 = Add (ts, ch)
    x_pre = Add (x1, rq)
}
)";
}

inline std::string decoderPreDescription()
{
    return R"({"inputs": [{"name": "asr", "dataType": "float32", "shape": [1, 4, -1]},
                          {"name": "f0_pred", "dataType": "float32", "shape": [1, -1]},
                          {"name": "n_pred", "dataType": "float32", "shape": [1, -1]},
                          {"name": "ref", "dataType": "float32", "shape": [1, 128]}],
               "outputs": [{"name": "x_pre"}]})";
}

// `keep` > 0: only the first `keep` samples.
inline std::string decoderUpsampleGraph(int keep = 0)
{
    const std::string tail = keep > 0 ? "    full = Reshape (r, flat)\n    waveform = Slice (full, zero, keep, one)\n"
                                      : "    waveform = Reshape (r, flat)\n";
    return "decoder_upsample (float[1,512,L] x_pre, float[1,128] ref, float[1,1,L] har_source) => (float[1,W] waveform)\n"
           "<float[150] ramp = {" + values(ramp(150, 1.0F / 150.0F, 1.0F / 150.0F)) + "}, int64[1] ax1 = {1}, "
        "int64[1] ax2 = {2}, int64[2] flat = {1, -1}, float[1] p9 = {0.001953125}, float[1] p12 = {0.000244140625}, "
        "int64[1] zero = {0}, int64[1] one = {1}, int64[1] keep = {" + std::to_string(keep) + "}>\n" + R"({
    m = ReduceSum <keepdims = 0> (x_pre, ax1)
    mq = Mul (m, p9)
    hs = Reshape (har_source, flat)
    rs = ReduceSum <keepdims = 0> (ref)
    rq = Mul (rs, p12)
    t1 = Add (mq, hs)
    t = Add (t1, rq)
    u = Unsqueeze (t, ax2)
    r = Mul (u, ramp)
)" + tail + "}\n";
}

inline std::string decoderUpsampleDescription()
{
    return R"({"inputs": [{"name": "x_pre", "dataType": "float32", "shape": [1, 512, -1]},
                          {"name": "ref", "dataType": "float32", "shape": [1, 128]},
                          {"name": "har_source", "dataType": "float32", "shape": [1, 1, -1]}],
               "outputs": [{"name": "waveform"}]})";
}

// The eight default models into `folder` ("styletts2").
inline void writeDefaultModels(const std::filesystem::path& folder)
{
    using vocalbrook::testing::writeCompiledModel;
    writeCompiledModel(folder, names::textEncoderFile, textEncoderGraph(), textEncoderDescription());
    writeCompiledModel(folder, names::bertFile, bertGraph(), bertDescription(57));
    writeCompiledModel(folder, names::refEncoderFile, refEncoderGraph(), refEncoderDescription());
    writeCompiledModel(folder, names::fusedDiffusionSamplerFile, samplerGraph(), samplerDescription(57));
    writeCompiledModel(folder, names::durationPredictorFile, durationGraph(), durationDescription());
    writeCompiledModel(folder, names::fusedF0nHarSourceFile, f0nGraph(), f0nDescription());
    writeCompiledModel(folder, names::decoderPreFile, decoderPreGraph(), decoderPreDescription());
    writeCompiledModel(folder, names::decoderUpsampleFile, decoderUpsampleGraph(), decoderUpsampleDescription());
}

inline std::string bucketFile(int t, bool sampler)
{
    return std::string(sampler ? names::fusedDiffusionSampler : names::bert) + "_t" + std::to_string(t) + ".mlmodelc";
}

inline void writeBucketModels(const std::filesystem::path& folder, int t)
{
    using vocalbrook::testing::writeCompiledModel;
    writeCompiledModel(folder, bucketFile(t, false), bertGraph(), bertDescription(t));
    writeCompiledModel(folder, bucketFile(t, true), samplerGraph(), samplerDescription(t));
}

// Every file below `folder`, by path relative to `prefix`/…, for publishing on the test hub.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder, const std::string& prefix = "")
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files[prefix + std::filesystem::relative(entry.path(), folder).generic_string()] = std::move(bytes);
    }
    return files;
}

}  // namespace styletts2test
