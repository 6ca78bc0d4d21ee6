#pragma once

// The tiny stand-ins of the public model releases that make_public_releases.py writes, made once
// per test process, and their publication on a test hub. Users define VOCALBROOK_DOWNLOAD_TEST_DIR
// and link VocalbrookTestSupport.
#include "NginxServer.h"
#include "TestFolder.h"

#include "Vocalbrook/Shared/Download/PublicModelSets.h"

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hubtest {

// <folder>/<owner>/<name>/<path as published>
inline const std::filesystem::path& publicReleasesFolder()
{
    static const TestFolder folder;
    static const bool made = [] {
        const auto result = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, std::string(VOCALBROOK_DOWNLOAD_TEST_DIR) + "/make_public_releases.py", folder.path().string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.exitCode == 0;
    }();
    (void)made;
    return folder.path();
}

// Every source of the set on the hub under `www`; the sizes of its files in the set's order.
inline std::vector<std::int64_t> publishPublicSet(const std::filesystem::path& www, const vocalbrook::PublicModelSet& set)
{
    std::vector<std::int64_t> sizes;
    for (const vocalbrook::PublicSource& source : set.sources) {
        std::map<std::string, std::string> files;
        for (const std::string& path : source.files) {
            files[path] = readFile(publicReleasesFolder() / source.repository / path);
            sizes.push_back(static_cast<std::int64_t>(files[path].size()));
        }
        publishRepository(www, source.repository, source.revision, files);
    }
    return sizes;
}

}  // namespace hubtest
