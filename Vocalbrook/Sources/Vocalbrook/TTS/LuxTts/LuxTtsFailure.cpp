#include "Vocalbrook/TTS/LuxTts/LuxTtsFailure.h"

namespace vocalbrook {

std::string describe(const LuxTtsFailure& failure)
{
    if (const auto* error = std::get_if<LuxTtsError>(&failure)) return error->description();
    return std::get<std::error_code>(failure).message();
}

}  // namespace vocalbrook
