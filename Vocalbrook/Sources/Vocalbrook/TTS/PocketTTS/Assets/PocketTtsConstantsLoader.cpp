#include "PocketTtsConstantsLoader.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace vocalbrook {

std::string_view toString(SentencePieceProto::ParseError error) noexcept
{
    switch (error) {
    case SentencePieceProto::ParseError::invalidData: return "The SentencePiece model holds data it cannot have.";
    case SentencePieceProto::ParseError::unexpectedEnd: return "The SentencePiece model ends too early.";
    case SentencePieceProto::ParseError::invalidUtf8: return "A SentencePiece piece is not UTF-8 text.";
    }
    return "The SentencePiece model cannot be read.";
}

namespace PocketTtsConstantsLoader {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

AppLogger logger()
{
    return AppLogger("PocketTtsConstantsLoader");
}

std::expected<std::string, LoadError> readBytes(const fs::path& file, std::string_view stem)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        if (errno == ENOENT) return std::unexpected(LoadError::fileNotFound(std::string(stem)));
        return std::unexpected(LoadError::readFailed(file.filename().string() + ": " + std::strerror(errno)));
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return std::unexpected(LoadError::readFailed(file.filename().string() + ": read error"));
    return bytes.str();
}

std::vector<float> floatsOf(std::string_view bytes)
{
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        for (int k = 3; k >= 0; --k) bits = (bits << 8) | static_cast<std::uint8_t>(bytes[i * 4 + static_cast<std::size_t>(k)]);
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

std::uint64_t unsignedAt(std::string_view bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(k)]);
    return value;
}

std::string listText(const std::vector<std::int64_t>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

std::optional<std::int64_t> layerIndex(std::string_view text)
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const auto rest = layerIndex(text.substr(1));
        if (!rest || text.substr(1).front() == '+' || text.substr(1).front() == '-') return std::nullopt;
        return text.front() == '-' ? -*rest : *rest;
    }
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The integer value of a JSON number; non-numbers and values beyond int64 give nothing.
std::optional<std::int64_t> integerOf(const json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number > -9.2e18 && number < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace

std::string LoadError::description() const
{
    switch (kind) {
    case Kind::fileNotFound: return "PocketTTS constants file not found: " + text;
    case Kind::invalidSize:
        return "PocketTTS constants file " + text + " has the wrong size (expected " + std::to_string(expected) + ", got "
            + std::to_string(actual) + ")";
    case Kind::malformed: return "PocketTTS constants file is malformed: " + text;
    case Kind::tokenizerLoadFailed: return "PocketTTS tokenizer could not be loaded: " + text;
    case Kind::readFailed: return "PocketTTS constants file could not be read: " + text;
    }
    return text;
}

std::expected<std::vector<float>, LoadError> readFloatFile(const fs::path& file)
{
    auto bytes = readBytes(file, file.stem().string());
    if (!bytes) return std::unexpected(bytes.error());
    return floatsOf(*bytes);
}

std::expected<PocketTtsConstantsBundle, LoadError> load(const fs::path& languageRoot)
{
    const fs::path folder = languageRoot / "constants_bin";
    std::error_code ignored;
    PocketTtsConstantsBundle bundle;

    if (!fs::exists(folder / "bos_emb.bin", ignored)) return std::unexpected(LoadError::fileNotFound("bos_emb"));
    auto bos = readBytes(folder / "bos_emb.bin", "bos_emb");
    if (!bos) return std::unexpected(bos.error());
    if (bos->size() / 4 != 32)
        return std::unexpected(LoadError::invalidSize("bos_emb", 32, static_cast<std::int64_t>(bos->size() / 4)));
    bundle.bosEmbedding = floatsOf(*bos);

    if (!fs::exists(folder / "text_embed_table.bin", ignored))
        return std::unexpected(LoadError::fileNotFound("text_embed_table"));
    auto table = readBytes(folder / "text_embed_table.bin", "text_embed_table");
    if (!table) return std::unexpected(table.error());
    if (table->size() < 4 || (table->size() / 4) % 1024 != 0)
        return std::unexpected(LoadError::invalidSize("text_embed_table", 1024, static_cast<std::int64_t>(table->size() / 4)));
    bundle.textEmbedTable = floatsOf(*table);

    if (!fs::exists(folder / "tokenizer.model", ignored)) return std::unexpected(LoadError::fileNotFound("tokenizer.model"));
    auto model = readBytes(folder / "tokenizer.model", "tokenizer.model");
    if (!model) return std::unexpected(model.error());
    auto tokenizer = SentencePieceTokenizer::make(
        std::span(reinterpret_cast<const std::uint8_t*>(model->data()), model->size()));
    if (!tokenizer) return std::unexpected(LoadError::tokenizerLoadFailed(std::string(toString(tokenizer.error()))));
    bundle.tokenizer = std::move(*tokenizer);

    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(folder);
    if (!bosBeforeVoice) return std::unexpected(bosBeforeVoice.error());
    bundle.bosBeforeVoice = std::move(*bosBeforeVoice);
    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return bundle;
}

std::expected<std::optional<std::vector<float>>, LoadError> loadBosBeforeVoiceIfPresent(const fs::path& constantsFolder)
{
    const fs::path file = constantsFolder / "bos_before_voice.bin";
    std::error_code ignored;
    if (!fs::exists(file, ignored)) {
        logger().debug("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
                       "language pack is updated");
        return std::optional<std::vector<float>>{};
    }
    auto bytes = readBytes(file, "bos_before_voice");
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() / 4 != 1024)
        return std::unexpected(LoadError::invalidSize("bos_before_voice", 1024, static_cast<std::int64_t>(bytes->size() / 4)));
    return std::optional<std::vector<float>>(floatsOf(*bytes));
}

std::string cleanVoiceName(std::string_view voice)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(voice.data(), static_cast<std::int32_t>(voice.size())));
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE || c == U'_') kept.append(c);
    }
    std::string name;
    kept.toUTF8String(name);
    return name;
}

std::expected<PocketTtsVoiceData, LoadError> loadVoice(std::string_view voice, const fs::path& languageRoot)
{
    const std::string name = cleanVoiceName(voice);
    if (name.empty()) return std::unexpected(LoadError::fileNotFound("invalid voice name: " + std::string(voice)));
    const fs::path file = languageRoot / "constants_bin" / (name + ".safetensors");
    std::error_code ignored;
    if (!fs::exists(file, ignored)) return std::unexpected(LoadError::fileNotFound(name + ".safetensors"));
    auto bytes = readBytes(file, name + ".safetensors");
    if (!bytes) return std::unexpected(bytes.error());
    auto snapshot = parseVoiceSnapshot(*bytes, name);
    if (!snapshot) return std::unexpected(snapshot.error());
    logger().info("Loaded PocketTTS voice '" + name + "' from safetensors (" + std::to_string(snapshot->layers.size())
                  + " layers, seq=" + std::to_string(snapshot->cacheSeqLen) + ")");
    return PocketTtsVoiceData{{}, 0, std::move(*snapshot)};
}

std::expected<std::map<std::string, SafetensorsTensor>, LoadError> parseSafetensors(std::string_view bytes, std::string_view fileLabel)
{
    const std::string label = std::string(fileLabel) + ".safetensors: ";
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (bytes.size() < 8) return std::unexpected(LoadError::invalidSize(label + "too small", 8, size));
    const std::uint64_t headerLength = unsignedAt(bytes, 0);
    if (headerLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(LoadError::invalidSize(label + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                                      std::numeric_limits<std::int64_t>::max(), size));
    const auto n = static_cast<std::int64_t>(headerLength);
    if (size - 8 < n) return std::unexpected(LoadError::invalidSize(label + "header overflow", size, n));
    json header;
    try {
        header = vocalbrook::parseJsonOrThrow(bytes.substr(8, static_cast<std::size_t>(n)));
    } catch (const json::exception& failure) {
        return std::unexpected(LoadError::malformed(label + "header JSON parse failed: " + failure.what()));
    }
    if (!header.is_object()) return std::unexpected(LoadError::malformed(label + "header is not a JSON object"));
    std::map<std::string, SafetensorsTensor> tensors;
    const std::int64_t dataStart = 8 + n;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__" || !entry.is_object()) continue;
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() || offsets == entry.end()
            || !offsets->is_array() || offsets->size() != 2)
            return std::unexpected(LoadError::malformed(label + "malformed entry '" + name + "'"));
        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const json& dimension : *shape) {
            const auto value = integerOf(dimension);
            if (!value) return std::unexpected(LoadError::malformed(label + "bad shape for '" + name + "'"));
            tensor.shape.push_back(*value);
        }
        const auto begin = integerOf((*offsets)[0]);
        const auto end = integerOf((*offsets)[1]);
        if (!begin || !end) return std::unexpected(LoadError::malformed(label + "bad offsets for '" + name + "'"));
        if (*end < *begin) return std::unexpected(LoadError::invalidSize(label + "negative span for '" + name + "'", *begin, *end));
        // A negative start, or an end past the file (also where the sum would overflow), is refused.
        if (*begin < 0) return std::unexpected(LoadError::invalidSize(label + "tensor '" + name + "' starts before the data", 0, *begin));
        if (*end > size - dataStart)
            return std::unexpected(LoadError::invalidSize(label + "tensor '" + name + "' overflows file", size,
                                                          *end > std::numeric_limits<std::int64_t>::max() - dataStart
                                                              ? std::numeric_limits<std::int64_t>::max()
                                                              : dataStart + *end));
        tensor.byteOffset = dataStart + *begin;
        tensor.byteCount = *end - *begin;
        tensors[name] = std::move(tensor);
    }
    return tensors;
}

std::expected<PocketTtsVoiceCacheSnapshot, LoadError> parseVoiceSnapshot(std::string_view bytes, std::string_view voiceName)
{
    const std::string label = std::string(voiceName) + ".safetensors: ";
    auto tensors = parseSafetensors(bytes, voiceName);
    if (!tensors) return std::unexpected(tensors.error());
    constexpr std::string_view prefix = "transformer.layers.";
    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    for (const auto& [name, tensor] : *tensors) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        const auto index = layerIndex(rest.substr(0, dot));
        if (!index) continue;
        const std::string_view suffix = rest.substr(dot);
        if (suffix == ".self_attn/cache") caches[*index] = &tensor;
        else if (suffix == ".self_attn/offset") offsets[*index] = &tensor;
    }
    if (caches.empty()) return std::unexpected(LoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0));
    std::vector<std::int64_t> cacheIndices;
    std::vector<std::int64_t> offsetIndices;
    for (const auto& [index, tensor] : caches) cacheIndices.push_back(index);
    for (const auto& [index, tensor] : offsets) offsetIndices.push_back(index);
    if (cacheIndices != offsetIndices)
        return std::unexpected(LoadError::malformed(label + "cache/offset layer indices differ (caches: " + listText(cacheIndices)
                                                    + ", offsets: " + listText(offsetIndices) + ")"));
    for (std::size_t k = 0; k < cacheIndices.size(); ++k) {
        if (cacheIndices[k] != static_cast<std::int64_t>(k))
            return std::unexpected(LoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(k) + ")",
                                                          static_cast<std::int64_t>(k), cacheIndices[k]));
    }
    const std::vector<std::int64_t> firstShape = caches.begin()->second->shape;
    if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != 16 || firstShape[4] != 64)
        return std::unexpected(LoadError::malformed(label + "unexpected cache shape " + listText(firstShape)));
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = firstShape[2];
    for (const auto& [index, cache] : caches) {
        const std::string layer = std::to_string(index);
        if (cache->shape != firstShape)
            return std::unexpected(LoadError::malformed(label + "cache shape mismatch at layer " + layer + " (" + listText(cache->shape)
                                                        + " vs " + listText(firstShape) + ")"));
        if (cache->dtype != "F32")
            return std::unexpected(LoadError::malformed(label + "layer " + layer + " cache dtype " + cache->dtype + " (want F32)"));
        const SafetensorsTensor* offset = offsets.at(index);
        if (offset->dtype != "I64" || offset->shape != std::vector<std::int64_t>{1})
            return std::unexpected(LoadError::malformed(label + "layer " + layer + " offset shape/dtype unexpected (" + listText(offset->shape)
                                                        + ", " + offset->dtype + ")"));
        if (offset->byteCount < 8)
            return std::unexpected(LoadError::invalidSize(label + "layer " + layer + " offset holds fewer than 8 bytes", 8, offset->byteCount));
        PocketTtsVoiceCacheSnapshot::LayerCache entry;
        entry.cache = floatsOf(bytes.substr(static_cast<std::size_t>(cache->byteOffset), static_cast<std::size_t>(cache->byteCount)));
        entry.offset = static_cast<std::int64_t>(unsignedAt(bytes, static_cast<std::size_t>(offset->byteOffset)));
        snapshot.layers.push_back(std::move(entry));
    }
    return snapshot;
}

}  // namespace PocketTtsConstantsLoader

}  // namespace vocalbrook
