#pragma once

#include <string>
#include <vector>

// The verdict on a person's name as typed, against the current name and the other people's.
struct PersonNameEdit {
    enum class Kind { taken, rename, unchanged, empty };
    Kind kind = Kind::empty;
    std::string name;  // taken and rename: the trimmed text

    // Trimmed of white space and line breaks; the current name is compared as it is, exactly.
    static PersonNameEdit verdict(const std::string& proposed, const std::string& current,
                                  const std::vector<std::string>& existingNames);
    friend bool operator==(const PersonNameEdit&, const PersonNameEdit&) = default;
};
