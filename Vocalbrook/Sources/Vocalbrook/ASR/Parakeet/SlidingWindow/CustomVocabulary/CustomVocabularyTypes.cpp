#include "CustomVocabularyTypes.h"

#include "VocabularyText.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

namespace vocalbrook {

namespace {

float clampedSimilarity(float value)
{
    if (std::isnan(value) || value < 0.0f) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

bool isVocabularyLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool isWhiteSpaceOrLineBreak(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) || isVocabularyLineBreak(c);
}

bool isVocabularyBlank(char32_t c)
{
    return isWhiteSpaceOrLineBreak(c);
}

std::string trimmedVocabularyLine(std::string_view text)
{
    const std::u32string points = VocabularyText::codePoints(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && isVocabularyBlank(points[begin])) ++begin;
    while (end > begin && isVocabularyBlank(points[end - 1])) --end;
    return VocabularyText::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

std::expected<std::string, CustomVocabularyError> readVocabularyFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::readFailed,
                                                     "Couldn't open " + file.string()});
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) {
        return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::readFailed,
                                                     "Couldn't read " + file.string()});
    }
    return contents.str();
}

template <class T>
std::expected<std::optional<T>, std::string> optionalField(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<T>{};
    try {
        if constexpr (std::is_same_v<T, float>) {
            if (!found->is_number()) return std::unexpected(std::string("\"") + key + "\" is not a number");
        } else if constexpr (std::is_same_v<T, int>) {
            if (!found->is_number_integer()) return std::unexpected(std::string("\"") + key + "\" is not an integer");
        }
        return std::optional<T>(found->get<T>());
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("\"") + key + "\" has the wrong type");
    }
}

std::vector<std::string> keptAliases(const std::optional<std::vector<std::string>>& aliases)
{
    std::vector<std::string> kept;
    if (!aliases) return kept;
    for (const std::string& alias : *aliases) {
        std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    return kept;
}

std::optional<std::vector<std::string>> noneIfEmpty(std::vector<std::string> values)
{
    if (values.empty()) return std::nullopt;
    return values;
}

}  // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)), weight(weight), aliases(std::move(aliases)), tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity ? std::optional<float>(clampedSimilarity(*minSimilarity)) : std::nullopt),
      textLowercased(VocabularyText::lowercased(this->text))
{
}

std::string CustomVocabularyError::userMessage() const
{
    switch (kind) {
    case Kind::readFailed: return "The vocabulary file couldn't be read: " + message;
    case Kind::decodingFailed: return "The vocabulary file isn't valid: " + message;
    case Kind::modelsFailed: return "The CTC models couldn't be loaded: " + message;
    case Kind::tokenizerFailed: return "The CTC tokenizer couldn't be loaded: " + message;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const CustomVocabularyError& error)
{
    return os << error.userMessage();
}

std::expected<CustomVocabularyTerm, std::string> decodeCustomVocabularyTerm(const nlohmann::json& json)
{
    if (!json.is_object()) return std::unexpected(std::string("a term is not an object"));
    const auto text = json.find("text");
    if (text == json.end() || text->is_null()) return std::unexpected(std::string("a term has no \"text\""));
    if (!text->is_string()) return std::unexpected(std::string("\"text\" is not a string"));
    auto weight = optionalField<float>(json, "weight");
    if (!weight) return std::unexpected(weight.error());
    auto aliases = optionalField<std::vector<std::string>>(json, "aliases");
    if (!aliases) return std::unexpected(aliases.error());
    auto tokenIds = optionalField<std::vector<int>>(json, "tokenIds");
    if (!tokenIds) return std::unexpected(tokenIds.error());
    auto ctcTokenIds = optionalField<std::vector<int>>(json, "ctcTokenIds");
    if (!ctcTokenIds) return std::unexpected(ctcTokenIds.error());
    auto minSimilarity = optionalField<float>(json, "minSimilarity");
    if (!minSimilarity) return std::unexpected(minSimilarity.error());
    return CustomVocabularyTerm(text->get<std::string>(), *weight, std::move(*aliases), std::move(*tokenIds),
                                std::move(*ctcTokenIds), *minSimilarity);
}

nlohmann::json encodeCustomVocabularyTerm(const CustomVocabularyTerm& term)
{
    nlohmann::json json = nlohmann::json::object();
    json["text"] = term.text;
    if (term.weight) json["weight"] = *term.weight;
    if (term.aliases) json["aliases"] = *term.aliases;
    if (term.tokenIds) json["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) json["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) json["minSimilarity"] = *term.minSimilarity;
    return json;
}

std::expected<CustomVocabularyConfig, std::string> decodeCustomVocabularyConfig(const nlohmann::json& json)
{
    if (!json.is_object()) return std::unexpected(std::string("the document is not an object"));
    CustomVocabularyConfig config;
    const auto terms = json.find("terms");
    if (terms == json.end() || terms->is_null()) return std::unexpected(std::string("the document has no \"terms\""));
    if (!terms->is_array()) return std::unexpected(std::string("\"terms\" is not an array"));
    for (const nlohmann::json& entry : *terms) {
        auto term = decodeCustomVocabularyTerm(entry);
        if (!term) return std::unexpected(term.error());
        config.terms.push_back(std::move(*term));
    }
    auto alpha = optionalField<float>(json, "alpha");
    if (!alpha) return std::unexpected(alpha.error());
    auto minCtcScore = optionalField<float>(json, "minCtcScore");
    if (!minCtcScore) return std::unexpected(minCtcScore.error());
    auto minSimilarity = optionalField<float>(json, "minSimilarity");
    if (!minSimilarity) return std::unexpected(minSimilarity.error());
    auto minCombinedConfidence = optionalField<float>(json, "minCombinedConfidence");
    if (!minCombinedConfidence) return std::unexpected(minCombinedConfidence.error());
    auto minTermLength = optionalField<int>(json, "minTermLength");
    if (!minTermLength) return std::unexpected(minTermLength.error());
    config.alpha = *alpha;
    config.minCtcScore = *minCtcScore;
    config.minSimilarity = *minSimilarity;
    config.minCombinedConfidence = *minCombinedConfidence;
    config.minTermLength = *minTermLength;
    return config;
}

nlohmann::json encodeCustomVocabularyConfig(const CustomVocabularyConfig& config)
{
    nlohmann::json json = nlohmann::json::object();
    if (config.alpha) json["alpha"] = *config.alpha;
    nlohmann::json terms = nlohmann::json::array();
    for (const CustomVocabularyTerm& term : config.terms) terms.push_back(encodeCustomVocabularyTerm(term));
    json["terms"] = std::move(terms);
    if (config.minCtcScore) json["minCtcScore"] = *config.minCtcScore;
    if (config.minSimilarity) json["minSimilarity"] = *config.minSimilarity;
    if (config.minCombinedConfidence) json["minCombinedConfidence"] = *config.minCombinedConfidence;
    if (config.minTermLength) json["minTermLength"] = *config.minTermLength;
    return json;
}

SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text)
{
    SanitizedVocabularyTerm result;
    std::u32string points = VocabularyText::codePoints(text);
    const bool hasControl = std::any_of(points.begin(), points.end(), [](char32_t c) {
        const auto category = u_charType(static_cast<UChar32>(c));
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    });
    if (hasControl) {
        result.warnings.emplace_back("contains control characters");
        std::u32string rebuilt;
        for (char32_t c : points) {
            if (c == U' ' || !isWhiteSpaceOrLineBreak(c)) rebuilt.push_back(c);
        }
        points = std::move(rebuilt);
    }
    result.sanitized = VocabularyText::fromCodePoints(points);
    if (VocabularyText::foldDiacritics(result.sanitized) != result.sanitized) {
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    if (std::any_of(points.begin(), points.end(),
                    [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; })) {
        result.warnings.emplace_back("contains numbers");
    }
    const bool unusual = std::any_of(points.begin(), points.end(), [](char32_t c) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ZS_MASK)) return false;
        return c != U'\t' && c != U'-' && c != U'\'';
    });
    if (unusual) result.warnings.emplace_back("contains unusual characters");
    return result;
}

namespace CustomVocabulary {

std::expected<CustomVocabularyContext, CustomVocabularyError> load(const std::filesystem::path& file)
{
    const AppLogger logger("CustomVocabulary");
    auto contents = readVocabularyFile(file);
    if (!contents) return std::unexpected(contents.error());
    nlohmann::json json;
    try {
        json = vocalbrook::parseJsonOrThrow(*contents);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::decodingFailed, error.what()});
    }
    auto config = decodeCustomVocabularyConfig(json);
    if (!config) return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::decodingFailed, config.error()});

    CustomVocabularyContext context;
    for (const CustomVocabularyTerm& term : config->terms) {
        const SanitizedVocabularyTerm sanitized = sanitizeVocabularyTerm(term.text);
        if (!sanitized.warnings.empty()) {
            std::string joined;
            for (const std::string& warning : sanitized.warnings) joined += (joined.empty() ? "" : ", ") + warning;
            logger.warning("Term '" + term.text + "': " + joined);
        }
        if (sanitized.sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        context.terms.emplace_back(sanitized.sanitized, term.weight, noneIfEmpty(keptAliases(term.aliases)),
                                   term.tokenIds, term.ctcTokenIds, term.minSimilarity);
    }
    context.alpha = config->alpha.value_or(ContextBiasingConstants::defaultAlpha);
    context.minCtcScore = config->minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
    context.minSimilarity = config->minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
    context.minCombinedConfidence
        = config->minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
    context.minTermLength = config->minTermLength.value_or(3);
    return context;
}

std::expected<CustomVocabularyContext, CustomVocabularyError> loadFromSimpleFormat(const std::filesystem::path& file)
{
    auto contents = readVocabularyFile(file);
    if (!contents) return std::unexpected(contents.error());
    if (!VocabularyText::isValidUtf8(*contents)) {
        return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::decodingFailed,
                                                     file.string() + " is not UTF-8 text"});
    }
    CustomVocabularyContext context;
    const std::u32string points = VocabularyText::codePoints(*contents);
    std::vector<std::u32string> lines(1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (isVocabularyLineBreak(points[i])) {
            if (points[i] == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back().push_back(points[i]);
        }
    }
    for (const std::u32string& raw : lines) {
        const std::string line = trimmedVocabularyLine(VocabularyText::fromCodePoints(raw));
        if (line.empty() || line.front() == '#') continue;
        std::string canonical = line;
        std::vector<std::string> aliases;
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            canonical = trimmedVocabularyLine(std::string_view(line).substr(0, colon));
            const std::string rest = line.substr(colon + 1);
            std::size_t start = 0;
            while (start <= rest.size()) {
                const std::size_t comma = rest.find(',', start);
                const std::size_t end = comma == std::string::npos ? rest.size() : comma;
                std::string piece = trimmedVocabularyLine(std::string_view(rest).substr(start, end - start));
                if (!piece.empty()) aliases.push_back(std::move(piece));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        std::string sanitized = sanitizeVocabularyTerm(canonical).sanitized;
        if (sanitized.empty()) continue;
        context.terms.emplace_back(std::move(sanitized), 10.0f, noneIfEmpty(keptAliases(aliases)));
    }
    return context;
}

std::expected<CustomVocabularyContext, CustomVocabularyError> loadVocabularyFile(const std::filesystem::path& file)
{
    auto contents = readVocabularyFile(file);
    if (!contents) return std::unexpected(contents.error());
    for (char c : *contents) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '{') return load(file);
        break;
    }
    return loadFromSimpleFormat(file);
}

std::expected<LoadedVocabulary, CustomVocabularyError> loadWithCtcTokens(const std::string& path,
                                                                         CtcModelVariant variant)
{
    auto folder = CtcModels::download(std::nullopt, variant, false);
    if (!folder) return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::modelsFailed,
                                                              folder.error().userMessage()});
    auto models = CtcModels::load(*folder, variant);
    if (!models) return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::modelsFailed,
                                                              models.error().userMessage()});
    auto vocabulary = loadVocabularyFile(std::filesystem::path(path));
    if (!vocabulary) return std::unexpected(vocabulary.error());
    auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    if (!tokenizer) return std::unexpected(CustomVocabularyError{CustomVocabularyError::Kind::tokenizerFailed,
                                                                 tokenizer.error().userMessage()});
    std::vector<CustomVocabularyTerm> terms;
    for (const CustomVocabularyTerm& term : vocabulary->terms) {
        std::vector<int> ids = (*tokenizer)->encode(term.text);
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    vocabulary->terms = std::move(terms);
    return LoadedVocabulary{std::move(*vocabulary), std::move(*models)};
}

}  // namespace CustomVocabulary

}  // namespace vocalbrook
