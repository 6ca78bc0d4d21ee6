# numpy's vectorised SplitMix64 for the generator tests: for each seed, the stream's uniforms and
# Box-Muller normals (two draws each), printed one value a line with 17 significant digits.
import sys

import numpy as np

GOLDEN = np.uint64(0x9E3779B97F4A7C15)


def stream(seed, count):
    steps = np.arange(1, count + 1, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + steps * GOLDEN
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


seed, count = int(sys.argv[1]), int(sys.argv[2])
raw = stream(seed, 2 * count)
uniform = (raw >> np.uint64(11)).astype(np.float64) * 2.0**-53
u1 = np.maximum(uniform[0::2], 1e-12)
u2 = uniform[1::2]
normal = np.cos(6.283185307179586 * u2) * np.sqrt(-2.0 * np.log(u1))
print(format(int(raw[0]), "x"))
for value in uniform[:count]:
    print(repr(float(value)))
for value in normal:
    print(repr(float(value)))
