// The live microphone probe against the test services' PulseAudio daemon.
#include "Permissions/PermissionHealthCheck.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using S = PermissionStatus;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PermissionProbeSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-test-services";
    }
};

// A source of the daemon's own that always delivers: a 440 Hz sine.
class SineSource {
public:
    SineSource()
    {
        if (FILE* pipe = ::popen("pactl load-module module-sine-source source_name=probesine frequency=440", "r")) {
            char line[32] = {};
            if (std::fgets(line, sizeof line, pipe)) m_module = std::atoi(line);
            ::pclose(pipe);
        }
    }
    ~SineSource()
    {
        if (m_module > 0) (void)std::system(("pactl unload-module " + std::to_string(m_module)).c_str());
    }
    bool loaded() const { return m_module > 0; }

private:
    int m_module = 0;
};

TEST_F(PermissionProbeSoundServer, ALiveProbeNeedsBuffersFromARealSource)
{
    const SineSource sine;
    ASSERT_TRUE(sine.loaded());
    struct Case {
        std::string source;
        S status;
        std::string line;
    };
    const Case cases[] = {
        {"probesine", S::healthy, " silentDespiteBuffers=false "},
        {"speakers.monitor", S::broken, "probeMicrophone: no input device available"},
        {"no-such-source", S::broken, "probeMicrophone: no input device available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TemporaryFolder folder;
        PermissionDebugLog log(folder / "permission.log");
        const auto result = PermissionHealthCheck(log, c.source).runLive(true, MicrophoneHealthCheckMode::liveStream);
        EXPECT_EQ(result, (HealthCheckResult{S::notDetermined, c.status}));
        const std::string trace = contents(log.path());
        EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.status == S::healthy ? "probe=true \u2192 healthy" : "probe=false \u2192 broken"), std::string::npos);
    }
}

TEST_F(PermissionProbeSoundServer, AServerThatIsNotThereIsADenial)
{
    const std::string server = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    TemporaryFolder folder;
    PermissionDebugLog log(folder / "permission.log");
    PermissionHealthCheck check(log, "clockedmic");
    const auto authorizationOnly = check.runLive(true, MicrophoneHealthCheckMode::authorizationOnly);
    const auto live = check.runLive(true, MicrophoneHealthCheckMode::liveStream);
    const auto notRequired = check.runLive(false, MicrophoneHealthCheckMode::liveStream);
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    EXPECT_EQ(authorizationOnly.microphone, S::denied);
    EXPECT_EQ(live.microphone, S::denied);
    EXPECT_EQ(notRequired.microphone, S::denied);
    const std::string trace = contents(log.path());
    EXPECT_NE(trace.find("checkMicrophoneLive: authStatus=2 probe=skipped \u2192 denied"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("checkMicrophoneLive", trace.find("checkMicrophoneLive") + 1), std::string::npos)
        << "only the live check with the microphone required probes";
}

}  // namespace
