// The capture session's facts file, read by crash recovery at start-up.
#include "FuzzSupport.h"

#include "Capture/CaptureEvidence.h"
#include "Capture/CaptureSessionManifest.h"

fuzz::Seeds fuzz::seeds()
{
    // Rows of the manifest tests, and one written by the product.
    const std::string id = "\"sessionID\":\"6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B\"";
    const std::string rest = R"("expected":["app"],"cleanStop":false,"appSampleRate":16000,"appChannels":1)";
    CaptureSessionManifest manifest;
    manifest.sessionID = QUuid::createUuid();
    manifest.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    manifest.recordingStem = "20250102_030405";
    manifest.cleanStop = true;
    manifest.appWriter = CaptureSessionManifest::Writer{123456789012ULL, 10.5, 70.25, 55.0, "write", -5, false};
    return {
        {"written", manifest.encode().value_or("")},
        {"version-1", "{\"version\":1," + id + "," + rest + "}"},
        {"null-optional", "{\"version\":1," + id + "," + rest + ",\"micDelaySeconds\":null}"},
        {"writer", "{\"version\":1," + id + "," + rest +
                       R"(,"appWriter":{"successfulBytes":4,"pathLost":false,"failureCode":7}})"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto manifest = CaptureSessionManifest::decode(fuzz::text(data, size));
    if (!manifest) return 0;
    (void)manifest->encode();
    return 0;
}
