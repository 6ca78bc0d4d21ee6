"""Inflect's latent noise in vectorised numpy: SplitMix64, 24-bit uniforms in (0, 1], and both
halves of a single-precision Box-Muller.

usage: inflect_noise_twin.py SEED COUNT OUT_F32
    writes COUNT normal values (raw float32) and prints the seconds the draw took.
"""
import sys
import time

import numpy as np

GAMMA = np.uint64(0x9E3779B97F4A7C15)


def normals(seed, count):
    state = np.uint64(seed) if seed != 0 else GAMMA
    pairs = (count + 1) // 2
    with np.errstate(over="ignore"):
        steps = np.arange(1, 2 * pairs + 1, dtype=np.uint64)
        z = state + steps * GAMMA
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    uniforms = ((z >> np.uint64(40)) + np.uint64(1)).astype(np.float32) * np.float32(2.0 ** -24)
    u1, u2 = uniforms[0::2], uniforms[1::2]
    radius = np.sqrt(np.float32(-2.0) * np.log(u1))
    theta = u2 * np.float32(6.283185)
    out = np.empty(2 * pairs, dtype=np.float32)
    out[0::2] = radius * np.cos(theta)
    out[1::2] = radius * np.sin(theta)
    return out[:count]


def main():
    seed, count = int(sys.argv[1], 0), int(sys.argv[2])
    start = time.perf_counter()
    values = normals(seed, count)
    elapsed = time.perf_counter() - start
    values.tofile(sys.argv[3])
    print(elapsed)


if __name__ == "__main__":
    main()
