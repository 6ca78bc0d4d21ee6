#pragma once

#include "Inference/LlamaModelCatalog.h"

#include <string>
#include <string_view>
#include <vector>

// The identity of an embedding model in the index: a runtime model with a pooling carries it
// ("id+last"), so a change of pooling makes every meeting stale; any other name is its own.
namespace AskIndexStamp {

inline std::string of(std::string_view modelID,
                      const std::vector<LlamaModelCatalog::Entry>& runtimeCatalogue = LlamaModelCatalog::all())
{
    const auto entry = LlamaModelCatalog::entry(modelID, runtimeCatalogue);
    if (entry && entry->pooling) {
        return std::string(modelID) + "+" + std::string(LlamaModelCatalog::toString(*entry->pooling));
    }
    return std::string(modelID);
}

}  // namespace AskIndexStamp
