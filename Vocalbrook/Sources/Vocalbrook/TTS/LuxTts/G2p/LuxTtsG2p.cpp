#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2pTables.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace vocalbrook {

namespace LuxTtsG2pText {

std::string lowercased(std::string_view text)
{
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    return G2PUnicode::lowercased(text);
}

std::string uppercased(std::string_view text)
{
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return upper;
    }
    return G2PUnicode::uppercased(text);
}

std::string straightApostrophes(std::string_view text) { return G2PUnicode::replacingAll(std::string(text), "\u2019", "'"); }

std::string lowerWord(std::string_view word) { return lowercased(straightApostrophes(word)); }

std::vector<std::string> characters(std::string_view text) { return G2PUnicode::graphemes(text); }

bool isLetterCharacter(std::string_view character)
{
    const std::u32string scalars = G2PUnicode::scalars(character);
    return !scalars.empty() && G2PUnicode::isLetter(scalars.front());
}

bool isUpperCharacter(std::string_view character)
{
    const std::u32string scalars = G2PUnicode::scalars(character);
    if (scalars.size() == 1 && G2PUnicode::isUppercase(scalars.front())) return true;
    return uppercased(character) == character && lowercased(character) != character;
}

bool isLowerCharacter(std::string_view character)
{
    const std::u32string scalars = G2PUnicode::scalars(character);
    if (scalars.size() == 1 && G2PUnicode::isLowercase(scalars.front())) return true;
    return lowercased(character) == character && uppercased(character) != character;
}

}  // namespace LuxTtsG2pText

namespace {

LuxTtsError tokenizerFailed(std::string text) { return LuxTtsError::tokenizerFailed(std::move(text)); }

std::expected<std::string, LuxTtsError> readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int error = errno;
        return std::unexpected(tokenizerFailed("cannot read " + file.filename().string() + ": " + std::strerror(error)));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(tokenizerFailed("cannot read " + file.filename().string()));
    return bytes;
}

struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream()
    {
        if (open) inflateEnd(&stream);
    }
};

// A raw DEFLATE stream (no zlib or gzip wrapper); the error is the inflater's own description.
std::expected<std::string, std::string> inflateRaw(std::string_view compressed)
{
    InflateStream inflater;
    if (inflateInit2(&inflater.stream, -15) != Z_OK) return std::unexpected(std::string("cannot start the inflater"));
    inflater.open = true;
    inflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    inflater.stream.avail_in = static_cast<uInt>(compressed.size());

    std::string out;
    out.resize(std::max<std::size_t>(compressed.size() * 4, 1 << 16));
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        inflater.stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        inflater.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT32_MAX));
        const uInt before = inflater.stream.avail_out;
        const int status = inflate(&inflater.stream, Z_NO_FLUSH);
        produced += before - inflater.stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && inflater.stream.avail_in == 0) return std::unexpected(std::string("unexpected end of stream"));
        if (status != Z_OK && status != Z_BUF_ERROR) {
            return std::unexpected(std::string(inflater.stream.msg != nullptr ? inflater.stream.msg : zError(status)));
        }
    }
    out.resize(produced);
    return out;
}

// Well-formed UTF-8: no overlong forms, surrogates or scalars past U+10FFFF.
bool isUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (i + length > size) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> presentField(const std::vector<std::string_view>& fields, std::size_t index)
{
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return std::string(fields[index]);
}

void addLexiconLines(std::string_view text, std::unordered_map<std::string, LuxTtsG2p::Row>& entries)
{
    std::vector<std::string_view> fields;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.empty()) continue;

        fields.clear();
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos) break;
            at = tab + 1;
        }
        if (fields.size() < 2) continue;
        LuxTtsG2p::Row row{std::string(fields[1]),       presentField(fields, 2), presentField(fields, 3),
                           presentField(fields, 4),      presentField(fields, 5), presentField(fields, 6),
                           presentField(fields, 7)};
        entries.insert_or_assign(std::string(fields[0]), std::move(row));
    }
}

bool isStringArray(const nlohmann::json& value)
{
    return value.is_array() && std::ranges::all_of(value, [](const nlohmann::json& item) { return item.is_string(); });
}

bool isObjectOf(const nlohmann::json& value, bool (*valid)(const nlohmann::json&))
{
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        if (!valid(member)) return false;
    }
    return true;
}

bool wellFormedAux(const nlohmann::json& aux)
{
    if (!aux.is_object()) return false;
    for (const char* key : {"phrases", "homographs", "flag_sets", "letters"}) {
        if (!aux.contains(key)) return false;
    }
    return isObjectOf(aux["phrases"], [](const nlohmann::json& v) { return v.is_object(); })
        && isObjectOf(aux["homographs"], [](const nlohmann::json& v) { return isObjectOf(v, [](const nlohmann::json& r) { return r.is_string(); }); })
        && isObjectOf(aux["flag_sets"], isStringArray)
        && isObjectOf(aux["letters"], [](const nlohmann::json& v) { return v.is_string(); });
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

LuxTtsG2p::PhraseEntry phraseEntry(const std::string& key, const nlohmann::json& value)
{
    LuxTtsG2p::PhraseEntry entry;
    entry.mid = stringMember(value, "mid");
    entry.midcap = stringMember(value, "midcap");
    entry.final = stringMember(value, "final");
    entry.vowel = stringMember(value, "vowel");
    entry.start = stringMember(value, "start");
    entry.startcap = stringMember(value, "startcap");
    entry.rvar = stringMember(value, "r");
    if (const auto flags = value.find("flags"); flags != value.end() && isStringArray(*flags)) {
        entry.atEndOnly = std::ranges::any_of(*flags, [](const nlohmann::json& flag) { return flag.get<std::string>() == "$atend"; });
    }
    for (std::size_t from = 0; from < key.size();) {
        std::size_t space = key.find(' ', from);
        if (space == std::string::npos) space = key.size();
        if (space > from) entry.flagWords.push_back(key.substr(from, space - from));
        from = space + 1;
    }
    return entry;
}

std::unordered_set<std::string> flagSet(const nlohmann::json& flagSets, const char* name)
{
    std::unordered_set<std::string> words;
    if (const auto found = flagSets.find(name); found != flagSets.end()) {
        for (const auto& word : *found) words.insert(word.get<std::string>());
    }
    return words;
}

}  // namespace

LuxTtsG2p::LuxTtsG2p(std::shared_ptr<const Tables> tables)
    : m_tables(std::move(tables))
{
}

std::filesystem::path LuxTtsG2p::resourceDirectory()
{
    if (const char* overridden = std::getenv(std::string(resourceDirectoryVariable).c_str()); overridden != nullptr && *overridden != '\0') {
        return overridden;
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().parent_path() / "share" / "vocalbrook";
}

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsG2p::load()
{
    const std::filesystem::path directory = resourceDirectory();
    const std::filesystem::path lexicon = directory / lexiconFileName;
    const std::filesystem::path aux = directory / auxFileName;
    std::error_code error;
    if (directory.empty() || !std::filesystem::is_regular_file(lexicon, error) || !std::filesystem::is_regular_file(aux, error)) {
        return std::unexpected(tokenizerFailed("bundled G2P resources missing"));
    }
    return load(lexicon, aux);
}

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsG2p::load(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile)
{
    auto tables = std::make_shared<Tables>();

    const auto compressed = readWhole(lexiconFile);
    if (!compressed) return std::unexpected(compressed.error());
    auto text = inflateRaw(*compressed);
    if (!text) return std::unexpected(tokenizerFailed("cannot decompress lexicon: " + text.error()));
    if (!isUtf8(*text)) return std::unexpected(tokenizerFailed("lexicon is not UTF-8"));
    tables->entries.reserve(140'000);
    addLexiconLines(*text, tables->entries);

    const auto auxText = readWhole(auxFile);
    if (!auxText) return std::unexpected(auxText.error());
    nlohmann::json aux;
    try {
        aux = vocalbrook::parseJsonOrThrow(*auxText);
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(tokenizerFailed(std::string("cannot parse ") + std::string(auxFileName) + ": " + failure.what()));
    }
    if (!wellFormedAux(aux)) return std::unexpected(tokenizerFailed("malformed G2P aux JSON"));

    for (const auto& [key, value] : aux["phrases"].items()) {
        PhraseEntry entry = phraseEntry(key, value);
        tables->maxPhraseLength = std::max(tables->maxPhraseLength, entry.flagWords.size());
        tables->phrases.insert_or_assign(key, std::move(entry));
    }

    const nlohmann::json& sets = aux["flag_sets"];
    FlagSets& flags = tables->flagSets;
    flags.verbf = flagSet(sets, "verbf");
    flags.verbsf = flagSet(sets, "verbsf");
    flags.nounf = flagSet(sets, "nounf");
    flags.pastf = flagSet(sets, "pastf");
    flags.verbextend = flagSet(sets, "verbextend");
    flags.pauseWords = flagSet(sets, "pause");
    flags.pauseWords.merge(flagSet(sets, "brk"));
    flags.allcapsWords = flagSet(sets, "allcaps");
    for (const auto& word : flagSet(sets, "abbrev")) flags.allcapsWords.erase(word);

    for (const auto& [word, readings] : aux["homographs"].items()) {
        auto& kept = tables->homographs[word];
        for (const auto& [reading, pronunciation] : readings.items()) kept.insert_or_assign(reading, pronunciation.get<std::string>());
    }
    for (const auto& [letter, name] : aux["letters"].items()) tables->letters.insert_or_assign(letter, name.get<std::string>());

    return LuxTtsG2p(std::move(tables));
}

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const
{
    const std::string straight = LuxTtsG2pText::straightApostrophes(word);
    if (const auto found = m_tables->entries.find(straight); found != m_tables->entries.end()) return &found->second;
    if (const auto found = m_tables->entries.find(LuxTtsG2pText::lowercased(straight)); found != m_tables->entries.end()) return &found->second;
    return nullptr;
}

const std::unordered_map<std::string, LuxTtsG2p::Row>& LuxTtsG2p::entries() const { return m_tables->entries; }
const std::unordered_map<std::string, LuxTtsG2p::PhraseEntry>& LuxTtsG2p::phrases() const { return m_tables->phrases; }
std::size_t LuxTtsG2p::maxPhraseLength() const { return m_tables->maxPhraseLength; }
const std::unordered_map<std::string, std::map<std::string, std::string>>& LuxTtsG2p::homographs() const { return m_tables->homographs; }
const LuxTtsG2p::FlagSets& LuxTtsG2p::flagSets() const { return m_tables->flagSets; }
const std::unordered_map<std::string, std::string>& LuxTtsG2p::letters() const { return m_tables->letters; }

}  // namespace vocalbrook
