"""numpy's reading of the voice-clone reprojection, for the tests.

usage: projection_twin.py FOLDER
Writes pinv.bin and proj.bin (1,024 x 32 float32 each, row-major, seeded), samples.bin (36,000
samples: 19 frames of the stand-in encoder) and expected.bin: the stand-in encoder's rows (the
mean of each 1,920-sample frame, repeated 1,024 times) times pinv, times proj transposed.
"""
import os
import sys

import numpy as np


def main(folder):
    rng = np.random.default_rng(24)
    pinv = rng.standard_normal((1024, 32)).astype(np.float32) / 32
    proj = rng.standard_normal((1024, 32)).astype(np.float32) / 8
    samples = rng.uniform(-0.5, 0.5, 36000).astype(np.float32)
    padded = np.zeros(240000, dtype=np.float32)
    padded[:36000] = samples
    means = padded.reshape(125, 1920).mean(axis=1, dtype=np.float64).astype(np.float32)
    frames = (36000 + 1919) // 1920
    rows = np.repeat(means[:frames, None], 1024, axis=1)
    expected = (rows.astype(np.float64) @ pinv.astype(np.float64)) @ proj.astype(np.float64).T
    for name, array in (("pinv.bin", pinv), ("proj.bin", proj), ("samples.bin", samples), ("expected.bin", expected)):
        np.asarray(array, dtype="<f4").tofile(os.path.join(folder, name))


if __name__ == "__main__":
    main(sys.argv[1])
