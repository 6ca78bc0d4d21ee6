// bench_supertonic3 [--minutes N] (default 10): the Supertonic-3 section on its own, run by hand
// (the release preset). bench_styletts2_supertonic_inflect runs the same section.
#include "BenchSupertonic3.h"

#include "Vocalbrook/Shared/Download/HFClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    double minutes = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::atof(argv[i + 1]);
    }
    vocalbrook::HFClient::setOfflineMode(true);
    double load[3] = {0, 0, 0};
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(file);
    }
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return runSupertonic3Bench(minutes);
}
