#pragma once

#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace vocalbrook {

// The embedding tables the speech-token model is fed from, and one voice, read from safetensors
// files of the model folder.
struct ChatterboxTables {
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;  // row-major: (r, c) at r * cols + c

        friend bool operator==(const Table&, const Table&) = default;
    };

    struct Voice {
        Table condEmb;  // "t3_cond_emb": conditioning rows before the text
        std::vector<std::int32_t> promptTokens;  // "prompt_token"
        Table promptFeat;  // "prompt_feat": prompt mel frames, 80 columns
        std::vector<float> embedding;  // "embedding": the speaker embedding
    };

    // The Nano engine's two tables ("text_emb", "speech_emb").
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;  // "text_emb"
    Table speechEmb;  // "speech_emb"
    Table textPos;  // "text_pos_emb"
    Table speechPos;  // "speech_pos_emb"

    static std::expected<ChatterboxTables, ChatterboxError> load(const std::filesystem::path& tablesFile);
    static std::expected<Voice, ChatterboxError> loadVoice(const std::filesystem::path& voiceFile);
    static std::expected<Nano, ChatterboxError> loadNanoTables(const std::filesystem::path& tablesFile);
    // The multilingual engine's dimensions; the first mismatch is reported.
    static std::expected<void, ChatterboxError> validate(const ChatterboxTables& tables, const Voice& voice);
};

}  // namespace vocalbrook
