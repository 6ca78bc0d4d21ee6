#pragma once

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocalbrook::testing {

// Samples in one encoder frame of the scripted models.
inline constexpr int kFrame = 1280;

// "Token in audio" recogniser models built as tiny ONNX graphs with the exact feature names,
// types and shapes of the real ones. The preprocessor and encoder pass every 1280-sample frame
// through, so the encoder output of frame f holds the audio of frame f; the joint reads the token
// a test wrote into that frame:
//   sample 0 token id (0: blank), 1 duration class, 2 probability, 3 gate (1: only when the
//   encoder was told the full mel length, 2: only when the preprocessor was told every sample;
//   -1 poisons the whole window: every decision is blank while that frame is inside the audio),
//   8 … 8+K top-K ids, 8+K … 8+2K their logits.
// The prediction network answers the token it was fed in every element of "decoder", adds 1 to
// every element of "h_out" (a count of its runs) and writes the token into "c_out".
struct ScriptedModelOptions {
    int topK = 0;  // 0: the joint has no top-K outputs
    bool timeMajorEncoder = false;  // encoder output [1, frames, hidden] instead of [1, hidden, frames]
};

struct ScriptedToken {
    ScriptedToken(int frame, int token, int durationClass = 1, float probability = 0.9f, int gate = 0,
                  std::vector<int> topKIds = {}, std::vector<float> topKLogits = {})
        : frame(frame), token(token), durationClass(durationClass), probability(probability), gate(gate),
          topKIds(std::move(topKIds)), topKLogits(std::move(topKLogits))
    {
    }
    int frame = 0;
    int token = 0;
    int durationClass = 1;
    float probability = 0.9f;
    int gate = 0;
    std::vector<int> topKIds;
    std::vector<float> topKLogits;
};

inline constexpr int kGateEncoderFull = 1;
inline constexpr int kGatePreprocessorFull = 2;
inline constexpr int kPoison = -1;

// Samples of `sampleCount` zeros with each scripted token written into its frame.
std::vector<float> scriptedAudio(int sampleCount, const std::vector<ScriptedToken>& script);
// Writes the poison marker into a frame.
void poisonFrame(std::vector<float>& audio, int frame);

// A vocabulary with every id below the version's blank: "▁w<id>" unless `pieces` names it.
Vocabulary scriptedVocabulary(AsrModelVersion version, const std::map<int, std::string>& pieces = {});

// Writes the version's model files and vocabulary into `folder`.
void writeScriptedModelSet(const std::filesystem::path& folder, AsrModelVersion version,
                           const ScriptedModelOptions& options = {}, const Vocabulary& vocabulary = {});

// A 16 kHz WAV file of 32-bit float samples, which the readers hand back bit for bit. With more
// than one channel, each holds the same samples: the conversion averages them back bit for bit,
// and the file is not one the recogniser can read in place.
void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples, int channels = 1);

}  // namespace vocalbrook::testing
