#include "TextNormalizer.h"

#include "Vocalbrook/Shared/AppLogger.h"

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("ITN");
    return instance;
}

}  // namespace

TextNormalizer& TextNormalizer::shared()
{
    static TextNormalizer instance;
    return instance;
}

void TextNormalizer::addRule(std::string_view, std::string_view) const
{
    logger().warning("addRule ignored: NemoTextProcessing engine not linked");
}

bool TextNormalizer::removeRule(std::string_view) const
{
    return false;
}

}  // namespace vocalbrook
