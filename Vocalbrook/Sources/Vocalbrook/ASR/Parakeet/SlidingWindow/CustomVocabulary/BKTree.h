#pragma once

#include "CustomVocabularyTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// A Burkhard–Keller tree over the terms' lowercased texts, by edit distance over user-perceived characters.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance = 0;
        friend bool operator==(const SearchResult&, const SearchResult&) = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term within `maxDistance` of the lowercased query, in no particular order.
    std::vector<SearchResult> search(std::string_view query, int maxDistance) const;

    bool isEmpty() const noexcept { return !m_root; }
    int count() const noexcept { return m_termCount; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int, std::shared_ptr<Node>> children;
    };

    std::shared_ptr<Node> m_root;
    int m_termCount = 0;
};

}  // namespace vocalbrook
