#pragma once

#include <Vocalbrook/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The fixed tensors and the tokenizer of one language pack.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;  // 32 values
    std::vector<float> textEmbedTable;  // rows of 1,024 values, one per token id
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1,024 values when the pack has them
};

// A voice's precomputed transformer cache.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // [2, 1, S, 16, 64] row-major: S × 1,024 keys, then S × 1,024 values
        std::int64_t offset = 0;  // positions already filled
        friend bool operator==(const LayerCache&, const LayerCache&) = default;
    };
    std::vector<LayerCache> layers;
    std::int64_t cacheSeqLen = 0;
    friend bool operator==(const PocketTtsVoiceCacheSnapshot&, const PocketTtsVoiceCacheSnapshot&) = default;
};

// A voice: a snapshot of a stored voice, or a conditioning prompt of a cloned one.
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength rows of 1,024 values
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
    friend bool operator==(const PocketTtsVoiceData&, const PocketTtsVoiceData&) = default;
};

// Reads a language pack's "constants_bin" folder: float files, the tokenizer and voices.
namespace PocketTtsConstantsLoader {

struct LoadError {
    enum class Kind {
        fileNotFound,
        invalidSize,
        malformed,
        tokenizerLoadFailed,
        readFailed,  // the file system refused a read: `text` names the file and the reason
    };
    Kind kind = Kind::malformed;
    std::string text;
    std::int64_t expected = 0;  // invalidSize only
    std::int64_t actual = 0;

    static LoadError fileNotFound(std::string text) { return {Kind::fileNotFound, std::move(text), 0, 0}; }
    static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual)
    {
        return {Kind::invalidSize, std::move(text), expected, actual};
    }
    static LoadError malformed(std::string text) { return {Kind::malformed, std::move(text), 0, 0}; }
    static LoadError tokenizerLoadFailed(std::string text) { return {Kind::tokenizerLoadFailed, std::move(text), 0, 0}; }
    static LoadError readFailed(std::string text) { return {Kind::readFailed, std::move(text), 0, 0}; }

    std::string description() const;
    friend bool operator==(const LoadError&, const LoadError&) = default;
};

std::expected<PocketTtsConstantsBundle, LoadError> load(const std::filesystem::path& languageRoot);
std::expected<std::optional<std::vector<float>>, LoadError> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsFolder);
std::expected<PocketTtsVoiceData, LoadError> loadVoice(std::string_view voice, const std::filesystem::path& languageRoot);

// The voice name as a file stem: letters, numbers and "_" only.
std::string cleanVoiceName(std::string_view voice);

// A headerless little-endian float file; trailing bytes short of a value are ignored.
std::expected<std::vector<float>, LoadError> readFloatFile(const std::filesystem::path& file);

// A safetensors entry as the reader records it; offsets are absolute within the file.
struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;
    std::int64_t byteCount = 0;
};

std::expected<std::map<std::string, SafetensorsTensor>, LoadError> parseSafetensors(std::string_view bytes,
                                                                                   std::string_view fileLabel);
std::expected<PocketTtsVoiceCacheSnapshot, LoadError> parseVoiceSnapshot(std::string_view bytes, std::string_view voiceName);

}  // namespace PocketTtsConstantsLoader

std::string_view toString(SentencePieceProto::ParseError error) noexcept;

}  // namespace vocalbrook
