#pragma once

#include <map>
#include <string>
#include <vector>

namespace vocalbrook {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0.0;
    double end = 0.0;  // start ≥ end: empty, it names its label and reaches its end but scores nothing
    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0.0;
    double confusion = 0.0;
    double falseAlarm = 0.0;
    double miss = 0.0;
    double totalRefSpeech = 0.0;
    std::map<std::string, std::string> mapping;  // hypothesis label → reference label
    friend bool operator==(const DERResult&, const DERResult&) = default;
};

// Diarization error rate on a uniform frame grid after the best one-to-one mapping of hypothesis
// speakers onto reference speakers. Pure; `frameStep` > 0 and `collar` ≥ 0 are the caller's promise.
namespace DiarizationDER {
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep = 0.01, double collar = 0.0);
}

}  // namespace vocalbrook
