// The NeuTts half of bench_luxtts_neutts on its own: bench_neutts_section [--runs N] (default 7).
#include "BenchNeuTtsSection.h"

#include "Vocalbrook/Shared/AppLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::warning);
    std::ifstream load("/proc/loadavg");
    std::string loadAverage;
    std::getline(load, loadAverage);
    std::printf("load average: %s\n", loadAverage.c_str());
    vocalbrook::bench::runNeuTtsSection(runs);
    return 0;
}
