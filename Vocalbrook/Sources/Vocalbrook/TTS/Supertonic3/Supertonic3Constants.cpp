#include "Vocalbrook/TTS/Supertonic3/Supertonic3Constants.h"

#include <algorithm>

namespace vocalbrook::Supertonic3Constants {

bool isAvailableLanguage(std::string_view code) noexcept
{
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

bool isCJKLanguage(std::string_view code) noexcept
{
    return std::find(cjkLanguages.begin(), cjkLanguages.end(), code) != cjkLanguages.end();
}

}  // namespace vocalbrook::Supertonic3Constants
