#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVocab.h"

#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vocalbrook {

namespace {

bool isOneCharacter(const std::string& symbol)
{
    return !symbol.empty() && G2PUnicode::graphemes(symbol).size() == 1;
}

// An id that is exactly an integer; none for other values (skipped), the integer itself
// otherwise so the caller can refuse one outside 32 bits.
std::optional<double> integerValue(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number) return number;
    }
    return std::nullopt;
}

}  // namespace

DozuraZedVocab::DozuraZedVocab(const Map& map)
{
    m_map.reserve(map.size());
    for (const auto& [symbol, id] : map) {
        if (!isOneCharacter(symbol)) continue;
        m_map.emplace(G2PUnicode::nfc(symbol), id);
    }
    for (const auto& [symbol, id] : m_map) {
        const auto scalars = G2PUnicode::scalars(symbol);
        if (scalars.size() == 1) m_scalarIds.emplace(scalars.front(), id);
    }
}

std::expected<DozuraZedVocab, DozuraZedAssetError> DozuraZedVocab::load(const std::filesystem::path& file)
{
    std::error_code existsError;
    if (!std::filesystem::exists(file, existsError)) return std::unexpected(DozuraZedError::vocabMissing(file));
    auto bytes = readDozuraZedAssetFile(file);
    if (!bytes) return std::unexpected(bytes.error());
    return parse(*bytes, file);
}

std::expected<DozuraZedVocab, DozuraZedAssetError> DozuraZedVocab::parse(std::string_view json,
                                                                          const std::filesystem::path& file)
{
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(json);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(DozuraZedJsonError{error.what()});
    }
    if (!document.is_object()) {
        return std::unexpected(DozuraZedError::vocabParseFailed(file, "expected top-level JSON object"));
    }
    Map map;
    map.reserve(document.size());
    for (const auto& [symbol, value] : document.items()) {
        if (!isOneCharacter(symbol)) continue;
        const auto id = integerValue(value);
        if (!id) continue;
        // Such an id cannot be stored; taking it modulo 2^32 would silently map a symbol elsewhere.
        if (*id < static_cast<double>(std::numeric_limits<std::int32_t>::min())
            || *id > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(DozuraZedError::vocabParseFailed(
                file, "token id of '" + symbol + "' does not fit in a signed 32-bit integer"));
        }
        map.emplace(symbol, static_cast<std::int32_t>(*id));
    }
    return DozuraZedVocab(map);
}

std::expected<std::vector<std::int32_t>, DozuraZedError> DozuraZedVocab::encode(std::string_view phonemes) const
{
    const std::u32string scalars = G2PUnicode::scalars(phonemes);
    if (scalars.size() > static_cast<std::size_t>(DozuraZedConstants::maxPhonemeLength)) {
        return std::unexpected(DozuraZedError::phonemeSequenceTooLong(static_cast<std::int64_t>(scalars.size())));
    }
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(DozuraZedConstants::bosTokenId);
    for (const char32_t scalar : scalars) {
        if (const auto found = m_scalarIds.find(scalar); found != m_scalarIds.end()) {
            ids.push_back(found->second);
            continue;
        }
        // A scalar that NFC changes (a singleton such as the ångström sign) may still name a symbol.
        const std::string single = G2PUnicode::utf8(scalar);
        const std::string normalized = G2PUnicode::nfc(single);
        if (normalized == single) continue;
        if (const auto found = m_map.find(normalized); found != m_map.end()) ids.push_back(found->second);
    }
    ids.push_back(DozuraZedConstants::eosTokenId);
    return ids;
}

std::size_t DozuraZedVocab::phonemeLength(std::string_view text)
{
    return G2PUnicode::scalars(text).size();
}

std::vector<std::string> DozuraZedVocab::symbols() const
{
    std::vector<std::string> names;
    names.reserve(m_map.size());
    for (const auto& entry : m_map) names.push_back(entry.first);
    std::ranges::sort(names);
    return names;
}

}  // namespace vocalbrook
