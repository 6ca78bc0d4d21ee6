#include "MandarinPinyinDict.h"

#include <algorithm>

namespace vocalbrook {

namespace {

using Readings = std::vector<std::string>;

std::uint8_t byteAt(std::string_view d, std::size_t at) { return static_cast<std::uint8_t>(d[at]); }

// n readings of (length byte, UTF-8 text); `place` names the file part in errors.
std::expected<Readings, MandarinPinyinDict::LoadError> readReadings(std::string_view data, std::size_t& pos, unsigned count,
                                                                   const std::string& place)
{
    Readings readings;
    readings.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (pos >= data.size()) return std::unexpected(MandarinPinyinDict::LoadError{place});
        const std::size_t length = byteAt(data, pos++);
        if (data.size() - pos < length) return std::unexpected(MandarinPinyinDict::LoadError{place + " payload"});
        const auto text = data.substr(pos, length);
        if (!cjk::isValidUtf8(text)) return std::unexpected(MandarinPinyinDict::LoadError{place + " utf8"});
        readings.emplace_back(text);
        pos += length;
    }
    return readings;
}

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(std::unordered_map<std::string, std::vector<std::string>> phraseMap,
                                       std::unordered_map<std::uint32_t, std::vector<std::string>> singleMap)
    : singles(std::move(singleMap))
{
    for (auto& [key, readings] : phraseMap) {
        maxPhraseCharCount = std::max<std::int64_t>(maxPhraseCharCount, static_cast<std::int64_t>(cjk::graphemeCount(key)));
        phrases.insert_or_assign(cjk::nfc(key), std::move(readings));
    }
}

const std::vector<std::string>* MandarinPinyinDict::phrase(std::string_view text) const
{
    const auto it = phrases.find(cjk::nfc(text));
    return it == phrases.end() ? nullptr : &it->second;
}

std::expected<std::unordered_map<std::uint32_t, std::vector<std::string>>, MandarinPinyinDict::LoadError>
MandarinPinyinDict::parseSingles(std::string_view data)
{
    std::unordered_map<std::uint32_t, std::vector<std::string>> map;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 5) return std::unexpected(LoadError{"singles"});
        const std::uint32_t codePoint = std::uint32_t(byteAt(data, pos)) | std::uint32_t(byteAt(data, pos + 1)) << 8 |
                                        std::uint32_t(byteAt(data, pos + 2)) << 16 | std::uint32_t(byteAt(data, pos + 3)) << 24;
        const unsigned count = byteAt(data, pos + 4);
        pos += 5;
        auto readings = readReadings(data, pos, count, "singles pinyin");
        if (!readings) return std::unexpected(readings.error());
        map.insert_or_assign(codePoint, std::move(*readings));
    }
    return map;
}

std::expected<std::unordered_map<std::string, std::vector<std::string>>, MandarinPinyinDict::LoadError>
MandarinPinyinDict::parsePhrases(std::string_view data)
{
    std::unordered_map<std::string, std::vector<std::string>> map;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 3) return std::unexpected(LoadError{"phrases"});
        const std::size_t keyLength = std::size_t(byteAt(data, pos)) | std::size_t(byteAt(data, pos + 1)) << 8;
        pos += 2;
        if (data.size() - pos < keyLength + 1) return std::unexpected(LoadError{"phrases payload"});
        const auto key = data.substr(pos, keyLength);
        if (!cjk::isValidUtf8(key)) return std::unexpected(LoadError{"phrases utf8"});
        pos += keyLength;
        const unsigned count = byteAt(data, pos++);
        auto readings = readReadings(data, pos, count, "phrases pinyin");
        if (!readings) return std::unexpected(readings.error());
        map.insert_or_assign(std::string(key), std::move(*readings));
    }
    return map;
}

std::expected<MandarinPinyinDict, std::variant<MandarinPinyinDict::LoadError, cjk::FileReadError>>
MandarinPinyinDict::load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL)
{
    using Error = std::variant<LoadError, cjk::FileReadError>;
    cjk::FileReadError readError;
    const auto singlesData = cjk::readWholeFile(singlesURL, readError);
    if (!singlesData) return std::unexpected(Error(readError));
    auto singleMap = parseSingles(*singlesData);
    if (!singleMap) return std::unexpected(Error(singleMap.error()));
    const auto phrasesData = cjk::readWholeFile(phrasesURL, readError);
    if (!phrasesData) return std::unexpected(Error(readError));
    auto phraseMap = parsePhrases(*phrasesData);
    if (!phraseMap) return std::unexpected(Error(phraseMap.error()));
    return MandarinPinyinDict(std::move(*phraseMap), std::move(*singleMap));
}

}  // namespace vocalbrook
