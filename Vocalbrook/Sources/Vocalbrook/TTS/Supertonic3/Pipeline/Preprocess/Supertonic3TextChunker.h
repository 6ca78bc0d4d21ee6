#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::Supertonic3TextChunker {

// Cuts a request's text into chunks of at most `maxLen` user-perceived characters, preferring
// paragraph breaks, then sentence ends, then commas, then word breaks; a single longer word
// stays whole. Chunks are trimmed and never empty; blank text gives none. UTF-8 in and out.
std::vector<std::string> chunk(std::string_view text, int maxLen);

// Cuts a chunk again until `fits` accepts every piece: words are packed while they fit, and a
// word that does not fit on its own is cut between characters. Order and words are kept.
std::vector<std::string> splitToFit(std::string_view chunk, const std::function<bool(std::string_view)>& fits);

}  // namespace vocalbrook::Supertonic3TextChunker
