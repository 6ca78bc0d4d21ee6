#pragma once

#include "Protocol/Generation/GeneratorSpec.h"
#include "Protocol/Generation/ProtocolGenerating.h"

#include <memory>
#include <string>

class QNetworkAccessManager;

// Turns a back-end description and a summary language into a generator. It checks nothing:
// a missing executable, model or endpoint shows when the generator is used.
namespace ProtocolGeneratorFactory {

inline constexpr double requestTimeoutSeconds = 600.0;
inline constexpr double totalTimeoutSeconds = 1800.0;
inline constexpr std::int64_t maxOutputTokens = 16000;

// `session` is the application's shared network session.
std::shared_ptr<ProtocolGenerating> make(const GeneratorSpec& spec, std::string language,
                                         QNetworkAccessManager* session);

}  // namespace ProtocolGeneratorFactory
