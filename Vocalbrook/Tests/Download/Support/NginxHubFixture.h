#pragma once

#include "Environment.h"
#include "HubServerFixture.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "TestFolder.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

// A hub made of Debian's nginx serving a folder of published repositories.
class NginxHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vocalbrook::ModelRegistry::setBaseURL(nginx.origin());
        vocalbrook::HFClient::setOfflineMode(false);
        environment.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    }
    void TearDown() override
    {
        vocalbrook::HFClient::setOfflineMode(false);
        vocalbrook::ModelRegistry::resetBaseURL();
        vocalbrook::ModelRegistry::setRevisionOverrides({});
    }

    // Requests for files (not listings) whose path contains `fragment`.
    std::vector<NginxServer::Access> fileRequests(const std::string& fragment = "") const
    {
        std::vector<NginxServer::Access> found;
        for (auto& access : nginx.accessLog()) {
            if (access.uri.find("/resolve/") != std::string::npos && access.uri.find(fragment) != std::string::npos) {
                found.push_back(access);
            }
        }
        return found;
    }
    // nginx logs a request the client dropped only once it notices the closed connection, which a
    // busy machine may delay past the client's return; counts taken after a cut wait for that line.
    std::vector<NginxServer::Access> fileRequestsOnceLogged(const std::string& fragment, std::size_t expected) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fileRequests(fragment).size() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fileRequests(fragment);
    }

    ScopedEnvironment environment;
    LogCapture logs;
    TestFolder www;
    TestFolder models;
    NginxServer nginx{www.path()};
};

}  // namespace hubtest
