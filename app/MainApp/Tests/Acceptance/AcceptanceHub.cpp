// The model hub an acceptance case downloads from: the tiny stand-ins of the public releases the
// application uses by default, served by nginx on loopback. Prints the hub's origin on one line,
// then serves until its standard input closes (the case ends it by closing the pipe). The speaker
// segmentation is the acceptance recordings' own (see two_voice_segmentation.py).
#include "Inference/PublicModelDefaults.h"

#include "Support/NginxServer.h"
#include "Support/PublicReleases.h"

#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " (serves until standard input closes)\n";
        return 2;
    }
    const hubtest::TestFolder www;
    // The recordings' two voices are shaped apart in the spectrum; this segmentation tells them apart.
    const auto segmentation = hubtest::publicReleasesFolder() / "onnx-community/pyannote-segmentation-3.0/onnx/model.onnx";
    if (const auto made = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, std::string(ACCEPTANCE_DIR) + "/two_voice_segmentation.py", segmentation.string()});
        made.exitCode != 0) {
        std::cerr << "the two-voice segmentation was not written: " << made.output << '\n';
        return 1;
    }
    for (const auto& entry : PublicModelDefaults::all()) {
        const auto set = vocalbrook::publicModelSet(entry.releaseRepo, entry.variant);
        if (!set) {
            std::cerr << "no public set for " << entry.stableID << '\n';
            return 1;
        }
        hubtest::publishPublicSet(www.path(), *set);
    }
    if (::testing::Test::HasFailure()) {
        return 1;
    }
    const hubtest::NginxServer nginx(www.path());
    std::cout << nginx.origin() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
