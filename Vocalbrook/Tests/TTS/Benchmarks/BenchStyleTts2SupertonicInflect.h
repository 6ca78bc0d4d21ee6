#pragma once

// bench_styletts2_supertonic_inflect: one section per engine, each in its own source file.

// Peak resident memory of the process so far (VmHWM), in kB.
long benchPeakKiB();

// StyleTTS2: `minutes` of audio in 250-token chunks.
int runStyleTts2Bench(double minutes);

// Inflect micro: `minutes` of audio in 200-symbol chunks, and the latent noise beside numpy.
int runInflectBench(double minutes);
