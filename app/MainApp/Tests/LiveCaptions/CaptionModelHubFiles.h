#pragma once

// The tiny 320 ms end-of-utterance model set laid out on a test hub's folder, as the hub
// serves the caption model's repository.
#include "Support/NginxServer.h"

#include <Vocalbrook/Shared/Download/Repo.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace livecaptionstest {

inline void publishCaptionModel(const std::filesystem::path& www)
{
    namespace fs = std::filesystem;
    const vocalbrook::Repo eou = vocalbrook::Repo::parakeetEou320;
    const fs::path folder = fs::path(VOCALBROOK_STREAMING_GRAPHS) / "eou" / "320ms";
    const std::string under(*vocalbrook::repo::subPath(eou));
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[under + "/" + fs::relative(entry.path(), folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    hubtest::publishRepository(www, std::string(vocalbrook::repo::remotePath(eou)), std::string(vocalbrook::repo::revision(eou)),
                               files);
}

}  // namespace livecaptionstest
