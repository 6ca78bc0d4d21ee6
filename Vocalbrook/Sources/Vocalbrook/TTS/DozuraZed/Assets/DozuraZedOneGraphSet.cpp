#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedOneGraphSet.h"

namespace vocalbrook::DozuraZedOneGraph {

PublicModelSet publicSet(DozuraZedVariant variant)
{
    PublicSource source{"kokoro", std::string(publicRepository), "main",
                        {std::string(graphFile), std::string(tokenizerFile)}, "Apache-2.0"};
    // English, Spanish and French share one repository folder, so one set with every voice of it.
    const auto& voices = variant == DozuraZedVariant::japanese ? knownVoices(variant)
                                                               : knownVoices(DozuraZedVariant::english);
    for (const std::string& voice : voices) source.files.push_back("voices/" + voice + ".bin");
    PublicModelSet set{AssemblyKind::kokoroOneGraph, {std::move(source)}, 0, {}};
    set.voicesFolder = useVoicesSubdir(variant) ? "voices" : "";
    return set;
}

}  // namespace vocalbrook::DozuraZedOneGraph
