#include "VocabularyBoosting.h"

#include <ostream>

namespace vocalbrook {

std::string VocabularyBoostingError::userMessage() const
{
    switch (kind) {
    case Kind::unavailable: return "Custom vocabulary boosting is not available";
    case Kind::setupFailed: return "Custom vocabulary boosting couldn't be set up: " + message;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const VocabularyBoostingError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
