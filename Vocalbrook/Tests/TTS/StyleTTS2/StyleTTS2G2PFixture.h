#pragma once

// A neural grapheme-to-phoneme model of tiny graphs in "<cache>/Models/kokoro": whatever the word,
// it answers the scripted ids, which the vocabulary maps to phoneme pieces.
#include "NeuralG2PTestGraphs.h"
#include "OnnxTestModels.h"

#include "Vocalbrook/TTS/G2P/G2PModel.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace styletts2test {

// Ids 4, 5, 6 and 7 are "h", "ə", "l" and the shorthand "O".
inline void writeG2PAssets(const std::filesystem::path& kokoroFolder, const std::vector<int>& script = {4, 5, 6, 7, 2})
{
    std::string values;
    for (const int id : script) values += (values.empty() ? "" : ", ") + std::to_string(id);
    const std::string decoder = "scripted (int64[1,L] decoder_input_ids, float[1,N] encoder_hidden_states, "
                                "int64[1,L] position_ids, float[1,L,L] causal_mask) => (float[1,L,40] logits)\n<int64["
        + std::to_string(script.size()) + "] script = {" + values
        + "}, int64[1] one = {1}, int64[1] depth = {40}, float[2] onOff = {0.0, 1.0}>\n" + R"({
    shape = Shape (decoder_input_ids)
    L = Gather <axis = 0> (shape, one)
    index = Sub (L, one)
    next = Gather <axis = 0> (script, index)
    row = Expand (next, shape)
    logits = OneHot <axis = -1> (row, depth, onOff)
}
)";
    using namespace vocalbrook::testing::g2pgraphs;
    vocalbrook::testing::writeCompiledModel(kokoroFolder, "G2PEncoder.mlmodelc", kG2PEncoderGraph, kG2PEncoderDescription);
    vocalbrook::testing::writeCompiledModel(kokoroFolder, "G2PDecoder.mlmodelc", decoder, kG2PDecoderDescription);
    nlohmann::json graphemes = nlohmann::json::object();
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t i = 0; i < letters.size(); ++i) graphemes[std::string(1, letters[i])] = static_cast<int>(i % 30) + 8;
    const nlohmann::json phonemes{{"4", "h"}, {"5", "ə"}, {"6", "l"}, {"7", "O"}};
    std::ofstream(kokoroFolder / "g2p_vocab.json") << nlohmann::json{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}}.dump();
}

// A model over `cacheFolder` (it reads "<cacheFolder>/Models/kokoro"), with "CI" set or not.
inline vocalbrook::NeuralG2PSettings g2pSettings(const std::filesystem::path& cacheFolder, bool ci = false)
{
    return {[cacheFolder]() -> std::expected<std::filesystem::path, std::error_code> { return cacheFolder; },
            [ci](std::string_view name) -> std::optional<std::string> {
                return ci && name == "CI" ? std::optional<std::string>("true") : std::nullopt;
            }};
}

}  // namespace styletts2test
