#pragma once

// The Supertonic-3 section of bench_styletts2_supertonic_inflect: `minutes` of text at 8 flow
// steps through the engine beside a plain loop of ONNX Runtime's Run on the same graphs and
// inputs. Prints its figures; returns 0, or 1 when a run fails.
int runSupertonic3Bench(double minutes);
