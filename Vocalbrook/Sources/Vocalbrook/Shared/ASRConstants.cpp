#include "ASRConstants.h"

#include <cmath>

namespace vocalbrook::ASRConstants {

int calculateEncoderFrames(std::int64_t samples)
{
    return static_cast<int>(std::ceil(static_cast<double>(samples) / 1280.0));
}

int minimumRequiredSamples(int forSampleRate)
{
    return static_cast<int>(static_cast<double>(forSampleRate) * 0.3);
}

std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary)
{
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view text = piece;
        if (text.starts_with(sentencePieceWordBoundary)) {
            text.remove_prefix(sentencePieceWordBoundary.size());
        } else if (text.starts_with(' ')) {
            text.remove_prefix(1);
        }
        if (sentenceFinalPunctuation.contains(text)) ids.insert(id);
    }
    return ids;
}

}  // namespace vocalbrook::ASRConstants
