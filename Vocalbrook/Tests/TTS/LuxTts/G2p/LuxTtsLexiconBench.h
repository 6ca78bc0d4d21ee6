#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vocalbrook::testing {

// Loading the LuxTts front end from a synthetic lexicon of `lines` words (every form filled on
// some lines, a raw DEFLATE file as shipped) beside a plain loop that reads, inflates and splits
// the same file into a map of fields: the loader's extra work is its row building, aux parsing and
// checks. Runs alternate, timed in CPU seconds of the calling thread.
struct LuxTtsLexiconLoadFigures {
    std::size_t words = 0;
    std::size_t compressedBytes = 0;
    std::vector<double> loadSeconds;
    std::vector<double> referenceSeconds;
    double medianLoadSeconds = 0;
    double medianReferenceSeconds = 0;
    double wordsPerSecond = 0;  // words / median load
    double ratio = 0;  // median load / median reference
};

// Writes its files into `scratch`; nothing when the front end fails to load them.
LuxTtsLexiconLoadFigures benchLuxTtsLexiconLoad(const std::filesystem::path& scratch, std::size_t lines = 140'000, int runs = 5);

}  // namespace vocalbrook::testing
