#include "CohereAsrConfig.h"

#include <algorithm>
#include <ostream>

namespace vocalbrook {

namespace CohereAsrConfig {

namespace {

struct LanguageRow {
    Language language;
    std::string_view raw;
    std::string_view englishName;
    std::int32_t tokenId;
};

constexpr std::array<LanguageRow, 14> kLanguages = {{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

const LanguageRow& rowOf(Language language) noexcept
{
    return kLanguages[static_cast<std::size_t>(language)];
}

}  // namespace

std::string_view rawValue(Language language) noexcept
{
    return rowOf(language).raw;
}

std::string_view englishName(Language language) noexcept
{
    return rowOf(language).englishName;
}

std::int32_t tokenId(Language language) noexcept
{
    return rowOf(language).tokenId;
}

std::optional<Language> languageFromRawValue(std::string_view raw) noexcept
{
    const auto found = std::find_if(kLanguages.begin(), kLanguages.end(), [&](const auto& row) { return row.raw == raw; });
    if (found == kLanguages.end()) return std::nullopt;
    return found->language;
}

std::vector<std::int32_t> promptSequence(Language language)
{
    namespace T = SpecialTokens;
    const std::int32_t id = tokenId(language);
    return {T::wordBoundary, T::startOfContext, T::startToken, T::emoUndefined, id, id,
            T::pnc,          T::noitn,          T::notimestamp, T::nodiarize};
}

std::ostream& operator<<(std::ostream& os, Language language)
{
    return os << rawValue(language);
}

}  // namespace CohereAsrConfig

std::string CohereAsrError::userMessage() const
{
    switch (kind) {
    case Kind::modelNotFound: return "Model not found: " + message;
    case Kind::encodingFailed: return "Encoding failed: " + message;
    case Kind::decodingFailed: return "Decoding failed: " + message;
    case Kind::invalidInput: return "Invalid input: " + message;
    case Kind::generationFailed: return "Generation failed: " + message;
    case Kind::cancelled: return "The transcription was cancelled.";
    }
    return message;
}

std::string_view toString(CohereAsrError::Kind kind) noexcept
{
    switch (kind) {
    case CohereAsrError::Kind::modelNotFound: return "modelNotFound";
    case CohereAsrError::Kind::encodingFailed: return "encodingFailed";
    case CohereAsrError::Kind::decodingFailed: return "decodingFailed";
    case CohereAsrError::Kind::invalidInput: return "invalidInput";
    case CohereAsrError::Kind::generationFailed: return "generationFailed";
    case CohereAsrError::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, CohereAsrError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const CohereAsrError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
