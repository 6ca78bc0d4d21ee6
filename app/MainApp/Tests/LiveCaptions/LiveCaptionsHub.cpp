// A model hub on loopback for trying live captions in the built application: Debian's nginx
// serving the tiny end-of-utterance graphs (loud audio reads as words, silence after it ends an
// utterance) and the tiny stand-ins of the public releases. Prints the origin to give the
// application as MODEL_REGISTRY_URL and serves until its standard input closes.
#include "CaptionModelHubFiles.h"
#include "Inference/PublicModelDefaults.h"

#include "Support/NginxServer.h"
#include "Support/PublicReleases.h"

#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <iostream>
#include <string>

int main()
{
    const hubtest::TestFolder www;
    livecaptionstest::publishCaptionModel(www.path());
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
