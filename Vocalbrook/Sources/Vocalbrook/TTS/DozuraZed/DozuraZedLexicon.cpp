#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace {

DozuraZedError loadFailed(std::string_view fileName, std::string_view reason)
{
    return DozuraZedError::inputProcessingFailed("Failed to load lexicon cache " + std::string(fileName) + ": " +
                                                 std::string(reason));
}

std::unordered_map<std::string, std::string> pieceMap(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) {
        throw std::runtime_error("\"" + std::string(key) + "\" is not an object");
    }
    std::unordered_map<std::string, std::string> map;
    map.reserve(object.size());
    for (const auto& [word, pieces] : object.items()) {
        if (!pieces.is_array()) {
            throw std::runtime_error("the entry of a word in \"" + std::string(key) + "\" is not a list");
        }
        std::string joined;
        for (const auto& piece : pieces) {
            joined += piece.get<std::string>();
        }
        map.insert_or_assign(G2PUnicode::nfc(word), std::move(joined));
    }
    return map;
}

}  // namespace

const DozuraZedLexicon& DozuraZedLexicon::empty()
{
    static const DozuraZedLexicon lexicon;
    return lexicon;
}

std::expected<DozuraZedLexicon, DozuraZedError> DozuraZedLexicon::load(const std::filesystem::path& file)
{
    const std::string fileName = file.filename().string();
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::unexpected(loadFailed(fileName, std::strerror(errno)));
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) {
        return std::unexpected(loadFailed(fileName, "the file could not be read"));
    }
    return parse(bytes.str(), fileName);
}

std::expected<DozuraZedLexicon, DozuraZedError> DozuraZedLexicon::parse(std::string_view json, std::string_view fileName)
{
    try {
        const auto document = vocalbrook::parseJsonOrThrow(json);
        if (!document.is_object()) {
            return std::unexpected(loadFailed(fileName, "the file does not hold a JSON object"));
        }
        const auto lower = document.find("lower");
        if (lower == document.end()) {
            return std::unexpected(loadFailed(fileName, "the key \"lower\" is missing"));
        }
        DozuraZedLexicon lexicon;
        lexicon.lower = pieceMap(*lower, "lower");
        if (const auto exact = document.find("caseSensitive"); exact != document.end() && !exact->is_null()) {
            lexicon.caseSensitive = pieceMap(*exact, "caseSensitive");
        }
        if (const auto aspirated = document.find("hAspire"); aspirated != document.end() && !aspirated->is_null()) {
            if (!aspirated->is_array()) {
                return std::unexpected(loadFailed(fileName, "\"hAspire\" is not a list"));
            }
            for (const auto& word : *aspirated) {
                lexicon.hAspireWords.insert(G2PUnicode::nfc(word.get<std::string>()));
            }
        }
        return lexicon;
    } catch (const std::exception& error) {
        return std::unexpected(loadFailed(fileName, error.what()));
    }
}

}  // namespace vocalbrook
