#pragma once

#include "Meetings/Database/TranscriptWriteGuard.h"

#include <optional>
#include <string>
#include <vector>

// The Dictionary tile: corrections the user keeps making by hand, else the number of terms.
struct HomeDictionaryInsight {
    int terminologyCount = 0;
    std::vector<RepeatedCorrection> repeatedCorrections;  // most meetings first, at most five

    // "1 correction to remember", "3 corrections to remember", "1 term", "0 terms".
    std::string headline() const;
    // "\"teh\" → \"the\" in 3 meetings", from the most frequent correction.
    std::optional<std::string> detail() const;
    bool isEmpty() const { return terminologyCount == 0 && repeatedCorrections.empty(); }
    friend bool operator==(const HomeDictionaryInsight&, const HomeDictionaryInsight&) = default;
};
