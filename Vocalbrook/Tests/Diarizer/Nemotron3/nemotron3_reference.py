"""The numpy twin of the tiny Nemotron-3 models and the diarizer's chunk step, on seeded random chunks.

usage: nemotron3_reference.py fast|split STEPS INPUTS.f32 EXPECTED.f32

"fast" is the monolithic graph at the "fast" shapes (9 + 4 rows a chunk), "split" the split graph
at "fast32-split" (32 + 4), whose rows come from the host's projection of 8 mel frames. Each step
runs the model's arithmetic (make_nemotron3_graphs.py) on the packed cache, FIFO and chunk rows,
then the speaker-cache and FIFO update of cache_reference.py.

Chunks: noise with random speakers' bands raised row by row, so predictions fall both sides of
0.5 and the cache is compressed several times. Lengths are mostly whole, sometimes none or short
(the features after the length are zero); left offsets 0 or 8 (one encoder row), right offsets 0 to 32.

INPUTS: per step melLength, leftOffset, rightOffset (as floats), then the chunk's features
[C × 8, 128]. EXPECTED: per step frameCount, spkcacheLength, fifoLength, compressed and the
frameCount × 8 probabilities; then the final spkcache, spkcachePreds, fifo and fifoPreds.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cache_reference as memory_reference  # noqa: E402
from make_nemotron3_graphs import GAIN, MELS, PEAKS, PRIOR, THRESHOLD  # noqa: E402

f32 = np.float32
S, D, U, SUB = 8, 512, 8, 8
KMAX, QMAX = memory_reference.KMAX, memory_reference.QMAX
RIGHT = 4
CHUNKS = {"fast": 9, "split": 32}


def sigmoid(x):
    return (f32(1) / (f32(1) + np.exp(-x))).astype(f32)


def encoder_rows(features, split):
    """features [C × 8, 128] → rows [C, 512]: the mean of each row's 8 frames, then zeros."""
    c = len(features) // SUB
    if split:
        projection = np.zeros((SUB * MELS, D), f32)
        for frame in range(SUB):
            projection[frame * MELS:(frame + 1) * MELS, :MELS] = np.eye(MELS, dtype=f32) / f32(SUB)
        return (features.reshape(c, SUB * MELS) @ projection).astype(f32)
    rows = np.zeros((c, D), f32)
    rows[:, :MELS] = features.reshape(c, SUB, MELS).mean(axis=1)
    return rows


def model(memory, rows, valid_rows):
    """The packed rows' predictions [F, S] and their 10 ms rows [F × U, S]."""
    c = len(rows)
    f = KMAX + QMAX + c
    packed = np.zeros((f, D), f32)
    k, q = memory.k, memory.q
    packed[:k] = memory.cache[:k]
    packed[k:k + q] = memory.fifo[:q]
    packed[k + q:k + q + c] = rows
    n = min(f, k + q + valid_rows)
    mask = (np.arange(f) < n).astype(f32)[:, None]
    bands = packed[:, :MELS]
    scores = (bands[:, PEAKS] - bands.mean(axis=1, keepdims=True)).astype(f32)
    logit = ((scores - f32(THRESHOLD)) * f32(GAIN)).astype(f32)
    plain = sigmoid(logit) * mask
    share = plain.sum(axis=0) / max(mask.sum(), f32(1))
    preds = (sigmoid(logit + (share - f32(0.5)) * f32(PRIOR)) * mask).astype(f32)
    return preds, np.repeat(preds, U, axis=0)


def random_chunk(rng, c):
    features = rng.standard_normal((c * SUB, MELS)).astype(f32) * f32(0.5)
    for row in range(c):
        for k in np.flatnonzero(rng.random(S) < 0.3):
            features[row * SUB:(row + 1) * SUB, PEAKS[k]] += f32(rng.uniform(1.0, 9.0))
    draw = rng.random()
    length = c * SUB if draw < 0.75 else 0 if draw < 0.8 else int(rng.integers(0, c * SUB + 1))
    features[length:] = 0
    left = SUB * int(rng.integers(0, 2))
    right = int(rng.integers(0, RIGHT * SUB + 1))
    return features, length, left, right


def main():
    kind, steps = sys.argv[1], int(sys.argv[2])
    c = CHUNKS[kind] + RIGHT
    rng = np.random.default_rng(78)
    memory = memory_reference.Memory()
    inputs, expected = [], []
    for _ in range(steps):
        features, length, left, right = random_chunk(rng, c)
        inputs.append(np.concatenate([np.array([length, left, right], f32), features.reshape(-1)]))
        rows = encoder_rows(features, kind == "split")
        valid = (length + SUB - 1) // SUB
        preds, high_res = model(memory, rows, valid)
        lc, rc = (left + SUB // 2) // SUB, (right + SUB - 1) // SUB
        result = memory.update(rows, valid, lc, rc, preds, high_res, c)
        expected.append(np.concatenate([np.array([len(result), memory.k, memory.q, float(memory.compressed)], f32),
                                        result.reshape(-1)]))
    np.concatenate(inputs).astype(f32).tofile(sys.argv[3])
    np.concatenate(expected + [memory.cache.reshape(-1), memory.cache_preds.reshape(-1), memory.fifo.reshape(-1),
                               memory.fifo_preds.reshape(-1)]).astype(f32).tofile(sys.argv[4])


if __name__ == "__main__":
    main()
