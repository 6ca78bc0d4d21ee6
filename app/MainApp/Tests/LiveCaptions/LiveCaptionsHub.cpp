// A model hub on loopback for trying live captions in the built application: Debian's nginx
// serving the tiny end-of-utterance graphs (loud audio reads as words, silence after it ends an
// utterance) and the tiny stand-ins of the public releases. Prints the origin to give the
// application as MODEL_REGISTRY_URL and serves until its standard input closes.
#include "Inference/PublicModelDefaults.h"

#include "Support/NginxServer.h"
#include "Support/PublicReleases.h"

#include <Vocalbrook/Shared/Download/PublicModelSets.h>
#include <Vocalbrook/Shared/Download/Repo.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> folderFiles(const fs::path& folder, const std::string& under)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[under + "/" + fs::relative(entry.path(), folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace

int main()
{
    const hubtest::TestFolder www;
    const vocalbrook::Repo eou = vocalbrook::Repo::parakeetEou320;
    hubtest::publishRepository(www.path(), std::string(vocalbrook::repo::remotePath(eou)),
                               std::string(vocalbrook::repo::revision(eou)),
                               folderFiles(fs::path(VOCALBROOK_STREAMING_GRAPHS) / "eou" / "320ms",
                                           std::string(*vocalbrook::repo::subPath(eou))));
    for (const auto& entry : PublicModelDefaults::all()) {
        if (const auto set = vocalbrook::publicModelSet(entry.releaseRepo, entry.variant)) {
            hubtest::publishPublicSet(www.path(), *set);
        }
    }
    const hubtest::NginxServer nginx(www.path());
    std::cout << nginx.origin() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
