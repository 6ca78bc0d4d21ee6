#pragma once

// The NeuTts half of bench_luxtts_neutts: prints its figures to standard output.
namespace vocalbrook::bench {

void runNeuTtsSection(int runs);

}  // namespace vocalbrook::bench
