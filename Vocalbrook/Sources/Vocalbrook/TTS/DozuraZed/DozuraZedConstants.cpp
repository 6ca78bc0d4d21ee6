#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"

#include <cstdio>
#include <utility>

namespace vocalbrook::DozuraZedConstants {

const std::vector<std::string>& englishVoices()
{
    static const std::vector<std::string> voices = {
        "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore", "af_nicole", "af_nova",
        "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam",
        "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma", "bf_isabella", "bf_lily",
        "bm_daniel", "bm_fable", "bm_george", "bm_lewis", "ef_dora", "em_alex", "em_santa", "ff_siwis",
        "hf_alpha", "hf_beta", "hm_omega", "hm_psi", "if_sara", "im_nicola", "jf_alpha", "jf_gongitsune",
        "jf_nezumi", "jf_tebukuro", "jm_kumo", "pf_dora", "pm_alex", "pm_santa", "zf_xiaobei", "zf_xiaoni",
        "zf_xiaoxiao", "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang"};
    return voices;
}

namespace {

void appendNumbered(std::vector<std::string>& voices, std::string_view prefix,
                    std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto& [first, last] : ranges) {
        for (int number = first; number <= last; ++number) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03d", number);
            voices.push_back(std::string(prefix) + digits);
        }
    }
}

}  // namespace

const std::vector<std::string>& mandarinVoices()
{
    static const std::vector<std::string> voices = [] {
        std::vector<std::string> list = {"af_maple", "af_sol", "bf_vale"};
        appendNumbered(list, "zf_",
                       {{1, 8}, {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36}, {38, 40}, {42, 44}, {46, 49},
                        {51, 51}, {59, 60}, {67, 67}, {70, 79}, {83, 88}, {90, 90}, {92, 94}, {99, 99}});
        appendNumbered(list, "zm_",
                       {{9, 16}, {20, 20}, {25, 25}, {29, 31}, {33, 35}, {37, 37}, {41, 41}, {45, 45}, {50, 50},
                        {52, 58}, {61, 66}, {68, 69}, {80, 82}, {89, 89}, {91, 91}, {95, 98}, {100, 100}});
        return list;
    }();
    return voices;
}

const std::vector<std::string>& japaneseVoices()
{
    static const std::vector<std::string> voices = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
                                                    "jm_kumo"};
    return voices;
}

const std::vector<std::string>& spanishVoices()
{
    static const std::vector<std::string> voices = {"ef_dora", "em_alex", "em_santa"};
    return voices;
}

const std::vector<std::string>& frenchVoices()
{
    static const std::vector<std::string> voices = {"ff_siwis"};
    return voices;
}

}  // namespace vocalbrook::DozuraZedConstants
