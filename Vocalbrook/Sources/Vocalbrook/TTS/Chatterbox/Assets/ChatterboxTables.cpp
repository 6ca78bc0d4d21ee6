#include "Vocalbrook/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include "Vocalbrook/Shared/MLMultiArray.h"
#include "Vocalbrook/TTS/Chatterbox/ChatterboxConstants.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <system_error>

namespace vocalbrook {

namespace {

using Table = ChatterboxTables::Table;

template<typename T>
T readLittleEndian(const std::byte* at)
{
    T value{};
    std::memcpy(&value, at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    return value;
}

std::expected<std::vector<std::byte>, ChatterboxError> readWholeFile(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": " + ec.message()));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": cannot be opened"));
    }
    std::vector<std::byte> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": read failed"));
    }
    return bytes;
}

// A non-negative JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> nonNegativeInteger(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= 0 ? std::optional(v) : std::nullopt;
    }
    return std::nullopt;
}

// Reads only what the engine needs of the safetensors layout: an 8-byte little-endian header
// length, a JSON header of named byte ranges, then the tensor bytes.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::int64_t begin = 0;  // relative to dataStart
        std::int64_t end = 0;
    };

    static std::expected<SafetensorsFile, ChatterboxError> open(const std::filesystem::path& file)
    {
        auto bytes = readWholeFile(file);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        const std::string name = file.filename().string();
        SafetensorsFile result;
        result.m_data = std::move(*bytes);
        const auto length = static_cast<std::int64_t>(result.m_data.size());
        if (length < 8) {
            return std::unexpected(ChatterboxError::malformedAsset(name + ": truncated header"));
        }
        const auto headerLength = readLittleEndian<std::int64_t>(result.m_data.data());
        if (headerLength < 0 || headerLength > length - 8) {
            return std::unexpected(ChatterboxError::malformedAsset(name + ": bad JSON header"));
        }
        nlohmann::json header;
        try {
            const auto* text = reinterpret_cast<const char*>(result.m_data.data()) + 8;
            header = vocalbrook::parseJsonOrThrow(text, text + headerLength);
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected(ChatterboxError::underlying(error.what()));
        }
        if (!header.is_object()) {
            return std::unexpected(ChatterboxError::malformedAsset(name + ": bad JSON header"));
        }
        result.m_dataStart = 8 + headerLength;
        const std::int64_t dataLength = length - result.m_dataStart;
        for (const auto& [key, value] : header.items()) {
            if (key == "__metadata__") {
                continue;
            }
            auto entry = parseEntry(value, dataLength);
            if (!entry) {
                return std::unexpected(ChatterboxError::malformedAsset(name + ": entry " + key));
            }
            result.m_entries.emplace(key, std::move(*entry));
        }
        return result;
    }

    std::expected<Entry, ChatterboxError> entry(const std::string& name) const
    {
        const auto found = m_entries.find(name);
        if (found == m_entries.end()) {
            return std::unexpected(ChatterboxError::malformedAsset("missing tensor '" + name + "'"));
        }
        return found->second;
    }

    std::expected<std::vector<float>, ChatterboxError> floatValues(const std::string& name) const
    {
        auto found = entry(name);
        if (!found) {
            return std::unexpected(found.error());
        }
        const std::int64_t byteCount = found->end - found->begin;
        const std::int64_t elementSize = found->dtype == "F32" ? 4 : 2;
        if (byteCount % elementSize != 0) {
            return std::unexpected(ChatterboxError::malformedAsset(
                "tensor '" + name + "': " + std::to_string(byteCount) + " bytes not " + std::to_string(elementSize)
                + "-aligned"));
        }
        const std::byte* at = bytesOf(*found);
        const auto count = static_cast<std::size_t>(byteCount / elementSize);
        std::vector<float> values(count);
        if (found->dtype == "F32") {
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = std::bit_cast<float>(readLittleEndian<std::uint32_t>(at + i * 4));
            }
        } else if (found->dtype == "F16") {
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = halfToFloat(readLittleEndian<std::uint16_t>(at + i * 2));
            }
        } else {
            return std::unexpected(
                ChatterboxError::malformedAsset("tensor '" + name + "': unsupported dtype " + found->dtype));
        }
        return values;
    }

    std::expected<std::vector<std::int32_t>, ChatterboxError> int32Values(const std::string& name) const
    {
        auto found = entry(name);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (found->dtype != "I32") {
            return std::unexpected(
                ChatterboxError::malformedAsset("tensor '" + name + "': expected I32, got " + found->dtype));
        }
        const std::int64_t byteCount = found->end - found->begin;
        if (byteCount % 4 != 0) {
            return std::unexpected(ChatterboxError::malformedAsset(
                "tensor '" + name + "': " + std::to_string(byteCount) + " bytes not 4-aligned"));
        }
        const std::byte* at = bytesOf(*found);
        std::vector<std::int32_t> values(static_cast<std::size_t>(byteCount / 4));
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = readLittleEndian<std::int32_t>(at + i * 4);
        }
        return values;
    }

    std::expected<Table, ChatterboxError> table(const std::string& name) const
    {
        auto found = entry(name);
        if (!found) {
            return std::unexpected(found.error());
        }
        const auto overflow = [&] {
            return std::unexpected(ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow"));
        };
        Table result;
        result.cols = found->shape.empty() ? 1 : found->shape.back();
        result.rows = 1;
        for (std::size_t i = 0; i + 1 < found->shape.size(); ++i) {
            if (__builtin_mul_overflow(result.rows, found->shape[i], &result.rows)) {
                return overflow();
            }
        }
        std::int64_t expectedCount = 0;
        if (__builtin_mul_overflow(result.rows, result.cols, &expectedCount)) {
            return overflow();
        }
        auto values = floatValues(name);
        if (!values) {
            return std::unexpected(values.error());
        }
        if (static_cast<std::int64_t>(values->size()) != expectedCount) {
            return std::unexpected(ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch"));
        }
        result.values = std::move(*values);
        return result;
    }

private:
    static std::optional<Entry> parseEntry(const nlohmann::json& value, std::int64_t dataLength)
    {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array()
            || offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
            return std::nullopt;
        }
        Entry entry;
        entry.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            const auto size = nonNegativeInteger(dimension);
            if (!size) {
                return std::nullopt;
            }
            entry.shape.push_back(*size);
        }
        const auto begin = nonNegativeInteger((*offsets)[0]);
        const auto end = nonNegativeInteger((*offsets)[1]);
        if (!begin || !end || *begin > *end || *end > dataLength) {
            return std::nullopt;
        }
        entry.begin = *begin;
        entry.end = *end;
        return entry;
    }

    const std::byte* bytesOf(const Entry& entry) const
    {
        return m_data.data() + m_dataStart + entry.begin;
    }

    std::vector<std::byte> m_data;
    std::map<std::string, Entry> m_entries;
    std::int64_t m_dataStart = 0;
};

}  // namespace

std::expected<ChatterboxTables, ChatterboxError> ChatterboxTables::load(const std::filesystem::path& tablesFile)
{
    auto file = SafetensorsFile::open(tablesFile);
    if (!file) {
        return std::unexpected(file.error());
    }
    ChatterboxTables tables;
    for (auto [name, into] : {std::pair{"text_emb", &tables.textEmb}, std::pair{"speech_emb", &tables.speechEmb},
             std::pair{"text_pos_emb", &tables.textPos}, std::pair{"speech_pos_emb", &tables.speechPos}}) {
        auto table = file->table(name);
        if (!table) {
            return std::unexpected(table.error());
        }
        *into = std::move(*table);
    }
    return tables;
}

std::expected<ChatterboxTables::Voice, ChatterboxError> ChatterboxTables::loadVoice(const std::filesystem::path& voiceFile)
{
    auto file = SafetensorsFile::open(voiceFile);
    if (!file) {
        return std::unexpected(file.error());
    }
    Voice voice;
    auto cond = file->table("t3_cond_emb");
    if (!cond) {
        return std::unexpected(cond.error());
    }
    voice.condEmb = std::move(*cond);
    auto feat = file->table("prompt_feat");
    if (!feat) {
        return std::unexpected(feat.error());
    }
    voice.promptFeat = std::move(*feat);
    auto tokens = file->int32Values("prompt_token");
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    voice.promptTokens = std::move(*tokens);
    auto embedding = file->table("embedding");
    if (!embedding) {
        return std::unexpected(embedding.error());
    }
    voice.embedding = std::move(embedding->values);
    return voice;
}

std::expected<ChatterboxTables::Nano, ChatterboxError> ChatterboxTables::loadNanoTables(
    const std::filesystem::path& tablesFile)
{
    auto file = SafetensorsFile::open(tablesFile);
    if (!file) {
        return std::unexpected(file.error());
    }
    Nano nano;
    auto text = file->table("text_emb");
    if (!text) {
        return std::unexpected(text.error());
    }
    nano.textEmb = std::move(*text);
    auto speech = file->table("speech_emb");
    if (!speech) {
        return std::unexpected(speech.error());
    }
    nano.speechEmb = std::move(*speech);
    return nano;
}

std::expected<void, ChatterboxError> ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice)
{
    namespace C = ChatterboxConstants;
    const bool widths = tables.textEmb.cols == C::hiddenSize && tables.speechEmb.cols == C::hiddenSize
        && tables.textPos.cols == C::hiddenSize && tables.speechPos.cols == C::hiddenSize;
    const bool heights = tables.textEmb.rows >= C::textVocabSize && tables.speechEmb.rows >= C::outputVocabSize
        && tables.textPos.rows >= C::prefillLength && tables.speechPos.rows >= C::maxContext;
    if (!widths || !heights) {
        return std::unexpected(ChatterboxError::malformedAsset("tables dimensions mismatch"));
    }
    const bool voiceFits = voice.condEmb.cols == C::hiddenSize && voice.promptFeat.cols == 80
        && voice.promptFeat.rows <= C::melFrameBucket
        && voice.promptFeat.rows == 2 * static_cast<std::int64_t>(voice.promptTokens.size())
        && voice.embedding.size() == 192;
    if (!voiceFits) {
        return std::unexpected(ChatterboxError::malformedAsset("voice dimensions mismatch"));
    }
    return {};
}

}  // namespace vocalbrook
