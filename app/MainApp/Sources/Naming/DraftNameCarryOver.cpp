#include "Naming/DraftNameCarryOver.h"

#include "Naming/Voices/SpeakerMatcher.h"

#include <QString>

#include <algorithm>
#include <set>
#include <tuple>

namespace DraftNameCarryOver {

std::map<std::string, std::string> matchDraftNames(const std::map<std::string, std::vector<float>>& oldEmbeddings,
                                                   const std::map<std::string, std::vector<float>>& newEmbeddings,
                                                   const std::map<std::string, std::string>& drafts, float maximum)
{
    struct Candidate {
        const std::string* oldLabel;
        const std::string* newLabel;
        float distance;
    };
    std::vector<Candidate> candidates;
    for (const auto& [oldLabel, oldVector] : oldEmbeddings) {
        for (const auto& [newLabel, newVector] : newEmbeddings) {
            candidates.push_back({&oldLabel, &newLabel, SpeakerMatcher::cosineDistance(oldVector, newVector)});
        }
    }
    std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
        return std::tie(a.distance, *a.oldLabel, *a.newLabel) < std::tie(b.distance, *b.oldLabel, *b.newLabel);
    });
    std::set<std::string> usedOld;
    std::set<std::string> usedNew;
    std::map<std::string, std::string> carried;
    for (const Candidate& candidate : candidates) {
        if (candidate.distance > maximum || usedOld.contains(*candidate.oldLabel) || usedNew.contains(*candidate.newLabel)) {
            continue;
        }
        const auto draft = drafts.find(*candidate.oldLabel);
        if (draft == drafts.end()) {
            continue;
        }
        const std::string name = QString::fromStdString(draft->second).trimmed().toStdString();
        if (name.empty()) {
            continue;
        }
        usedOld.insert(*candidate.oldLabel);
        usedNew.insert(*candidate.newLabel);
        carried.emplace(*candidate.newLabel, name);
    }
    return carried;
}

}  // namespace DraftNameCarryOver
