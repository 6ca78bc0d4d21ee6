// Capture evidence stored with a recording, read by crash recovery and the processing queue.
#include "FuzzSupport.h"

#include "Capture/CaptureEvidence.h"

fuzz::Seeds fuzz::seeds()
{
    // Rows of the evidence codec tests, and their fullest evidence as the product writes it.
    using Source = CaptureEvidence::Source;
    using Kind = CaptureEvidence::FailureKind;
    CaptureEvidence full;
    full.expected = {Source::app, Source::mic};
    full.mixSources = CaptureEvidence::SourceSet{Source::app, Source::mic};
    full.sessionID = QUuid::fromString(QStringLiteral("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b"));
    full.retained = {Source::app};
    full.failures = {CaptureEvidence::Failure{Source::mic, Kind::pathLost, std::nullopt, std::nullopt},
                     CaptureEvidence::Failure{Source::app, Kind::write, 0.25, 12.5}};
    full.micDelaySeconds = -0.0421;
    const std::string base = R"("expected":["app","app","mic"],"retained":[],"failures":[])";
    return {
        {"full", CaptureEvidenceCodec::encode(full).value_or("")},
        {"version-1", "{\"version\":1," + base + "}"},
        {"version-2", "{\"version\":2," + base + "}"},
        {"escaped", R"({"version":2,"expected":[],"retained":[],"failures":[],"note":"a\/b"})"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto evidence = CaptureEvidenceCodec::decode(std::string(fuzz::text(data, size)));
    if (!evidence) return 0;
    const auto text = CaptureEvidenceCodec::encode(evidence);
    if (text && CaptureEvidenceCodec::decode(text) != evidence) fuzz::fail("evidence does not read back the same");
    return 0;
}
