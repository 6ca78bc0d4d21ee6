#pragma once

#include "Inference/LlamaModelCatalog.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which installed manifest models the current settings keep in use, and what each is for.
namespace InstalledModelInventory {

std::set<std::string> inUseStableIDs(bool diarize, bool vadEnabled, std::string_view localChatModelID,
                                     const std::vector<LlamaModelCatalog::Entry>& catalog = LlamaModelCatalog::all());
std::string purpose(std::string_view feature, std::string_view role);

}  // namespace InstalledModelInventory
