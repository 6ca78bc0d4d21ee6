#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Centroid linkage of n row-major points of dimension d. Writes n−1 rows of (smaller node id,
// larger node id, centroid distance, leaf count) to `output` in merge order; node n+s is the merge
// of step s. Returns 0 on success (also for n ≤ 1, with nothing written), 1 for a null pointer or
// d = 0, 2 for n or d not below 2^31, 3 for an output shorter than 4·(n−1), 4 when memory runs
// out, 5 for a NaN distance or another standard exception, 255 for anything else.
uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* output,
                                              size_t outputLength);

#ifdef __cplusplus
}
#endif
