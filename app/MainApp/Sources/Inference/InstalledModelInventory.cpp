#include "Inference/InstalledModelInventory.h"

#include <cctype>

namespace InstalledModelInventory {

std::set<std::string> inUseStableIDs(bool diarize, bool vadEnabled, std::string_view localChatModelID,
                                     const std::vector<LlamaModelCatalog::Entry>& catalog)
{
    std::set<std::string> ids{"brook.parakeet.ultra"};
    if (diarize) {
        ids.insert("brook.offline.diarization");
    }
    if (vadEnabled) {
        ids.insert("brook.silero.vad.v6.2.1");
    }
    // Every embedding model stays in use whatever the settings; of the chat models only the chosen one.
    for (const auto& entry : catalog) {
        if (entry.manifestStableID.empty()) {
            continue;
        }
        if (entry.role == LlamaModelCatalog::Role::embedding ||
            (entry.role == LlamaModelCatalog::Role::chat && entry.id == localChatModelID)) {
            ids.insert(entry.manifestStableID);
        }
    }
    return ids;
}

std::string purpose(std::string_view feature, std::string_view role)
{
    if (feature == "summary") {
        return "Summaries";
    }
    if (feature == "transcription") {
        return role == "vad" || role == "diarization" ? "Speakers" : "Transcription";
    }
    std::string text(feature);
    bool wordStart = true;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            wordStart = true;
            continue;
        }
        c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return text;
}

}  // namespace InstalledModelInventory
