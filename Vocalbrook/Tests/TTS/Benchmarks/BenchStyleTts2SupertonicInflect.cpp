// The StyleTTS2, Supertonic-3 and Inflect engines, run by hand (the release preset):
//   bench_styletts2_supertonic_inflect [--engine styletts2|supertonic3|inflect|all] [--minutes N]   (default: all, 10)
// Each engine's section runs it on stand-in graphs of realistic shapes beside a plain loop that
// calls ONNX Runtime's Run on the same graphs and inputs.
#include "BenchStyleTts2SupertonicInflect.h"
#include "BenchSupertonic3.h"

#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

long benchPeakKiB()
{
    const auto bytes = vocalbrook::SystemInfo::peakResidentMemoryBytes();
    return bytes ? static_cast<long>(*bytes / 1024) : -1;
}

int main(int argc, char** argv)
{
    std::string engine = "all";
    double minutes = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--engine") engine = argv[i + 1];
        if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
    }
    vocalbrook::HFClient::setOfflineMode(true);
    double load[3] = {0, 0, 0};
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(file);
    }
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (engine == "styletts2" || engine == "all") {
        if (const int status = runStyleTts2Bench(minutes); status != 0) return status;
    }
    if (engine == "supertonic3" || engine == "all") {
        if (const int status = runSupertonic3Bench(minutes); status != 0) return status;
    }
    if (engine == "inflect" || engine == "all") {
        if (const int status = runInflectBench(minutes); status != 0) return status;
    }
    return 0;
}
