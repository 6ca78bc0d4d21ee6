#include "BKTree.h"

#include "VocabularyText.h"
#include "Vocalbrook/Shared/StringUtils.h"

#include <utility>

namespace vocalbrook {

namespace {

int bkDistance(std::string_view a, std::string_view b)
{
    return static_cast<int>(StringUtils::levenshteinDistance(a, b));
}

}  // namespace

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : m_termCount(static_cast<int>(terms.size()))
{
    // Inserting one by one in order gives the same tree as partitioning recursively.
    std::shared_ptr<Node> root;
    for (const CustomVocabularyTerm& term : terms) {
        auto node = std::make_shared<Node>(Node{term, term.textLowercased, {}});
        if (!root) {
            root = std::move(node);
            continue;
        }
        Node* current = root.get();
        for (;;) {
            const int d = bkDistance(node->normalizedText, current->normalizedText);
            const auto child = current->children.find(d);
            if (child == current->children.end()) {
                current->children.emplace(d, std::move(node));
                break;
            }
            current = child->second.get();
        }
    }
    m_root = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const
{
    std::vector<SearchResult> results;
    if (!m_root) return results;
    const std::string lowered = VocabularyText::lowercased(query);
    std::vector<const Node*> stack{m_root.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int d = bkDistance(lowered, node->normalizedText);
        if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
        const int low = std::max(0, d - maxDistance);
        const int high = d + maxDistance;
        for (const auto& [key, child] : node->children) {
            if (key >= low && key <= high) stack.push_back(child.get());
        }
    }
    return results;
}

}  // namespace vocalbrook
