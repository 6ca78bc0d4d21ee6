"""The Nemotron-3 speaker-cache and FIFO update written out in numpy, over seeded random steps.

usage: cache_reference.py STEPS INPUTS.f32 EXPECTED.f32

Configuration: the "fast" preset (FIFO 40, period 40, cache 264, 8 speakers, 512 dims) with one
encoder frame of left context, so chunks carry lc 0 or 1 and rc 0 to 4. Each step in INPUTS:
chunkEncLength, lc, rc (as floats), the chunk's 14 embedding rows, then 318 rows of predictions
(more than any step reads). The 10 ms predictions are derived: row U·r + u = predictions row r
× (1 − 0.01 u). The silence embedding is 0.001 × (d + 1).

EXPECTED: per step spkcacheLength, fifoLength, compressed, frameCount and the sum of the
result's probabilities; then the final spkcache, spkcachePreds, fifo and fifoPreds.
"""
import sys

import numpy as np

f32 = np.float32
S, D, U = 8, 512, 8
CHUNK, LEFT, RIGHT = 9, 1, 4
C = CHUNK + LEFT + RIGHT
KMAX, QMAX, P, Z = 264, 40, 40, 1
THETA, BOOST_LATEST = f32(0.25), f32(0.05)
LN2 = f32(0.6931472)
MAX_INDEX = 99999
PACKED = KMAX + QMAX + C
SILENCE = (f32(0.001) * np.arange(1, D + 1, dtype=f32)).astype(f32)


def high_res(preds):
    rows = preds.reshape(-1, S)
    out = np.repeat(rows, U, axis=0)
    factor = np.tile((f32(1) - f32(0.01) * np.arange(U, dtype=f32)).astype(f32), len(rows))
    return (out * factor[:, None]).astype(f32)


def log_pred_scores(p):
    clipped = np.maximum(p, THETA)
    complement = np.maximum(f32(1) - p, THETA)
    silence = np.zeros(len(p), f32)
    for j in range(S):
        silence = (silence + np.log(complement[:, j])).astype(f32)
    return (np.log(clipped) - np.log(complement) + silence[:, None] + LN2).astype(f32)


def compress(embs, preds, n):
    quota = KMAX // S - Z
    strong, weak, min_pos = int(quota * f32(0.75)), int(quota * f32(1.5)), int(quota * f32(0.5))
    scores = log_pred_scores(preds)
    positives = ((preds > 0.5) & (scores > 0)).sum(axis=0)
    low = preds <= 0.5
    overlapped = (scores <= 0) & (positives >= min_pos)[None, :]
    scores[low | overlapped] = -np.inf
    if n > KMAX:
        latest = scores[KMAX:]
        latest[latest != -np.inf] += BOOST_LATEST
    for k, scale in ((strong, f32(2.0)), (weak, f32(1.0))):
        for s in range(S):
            frames = [t for t in range(n) if scores[t, s] != -np.inf]
            frames.sort(key=lambda t: (-scores[t, s], t))
            for t in frames[:min(k, n)]:
                scores[t, s] = f32(scores[t, s] + scale * LN2)
    scores = np.concatenate([scores, np.full((Z, S), np.inf, f32)])
    total = n + Z
    flat = scores.T.reshape(-1)
    order = sorted(range(len(flat)), key=lambda f: (-flat[f], f))[:min(len(flat), KMAX)]
    slots = [MAX_INDEX] * KMAX
    for i, f in enumerate(order):
        if flat[f] != -np.inf:
            slots[i] = f
    slots.sort()
    cache = np.zeros((KMAX, D), f32)
    cache_preds = np.zeros((KMAX, S), f32)
    for j, f in enumerate(slots):
        frame = f % total if f != MAX_INDEX else None
        if frame is None or frame >= total - Z:
            cache[j] = SILENCE
        else:
            cache[j] = embs[frame]
            cache_preds[j] = preds[frame]
    return cache, cache_preds


class Memory:
    """The speaker cache and FIFO of one recording, and their update after one chunk of C rows."""

    def __init__(self):
        self.cache = np.zeros((KMAX, D), f32)
        self.cache_preds = np.zeros((KMAX, S), f32)
        self.fifo = np.zeros((QMAX, D), f32)
        self.fifo_preds = np.zeros((QMAX, S), f32)
        self.k = self.q = 0
        self.compressed = False

    def update(self, emb, length, lc, rc, preds, hr, c):
        """Returns the chunk's 10 ms rows; emb [c, D], preds [packed, S], hr [packed * U, S]."""
        k, q = self.k, self.q
        g = c - lc - rc
        v = min(max(length - lc, 0), g)
        result = hr[U * (k + q + lc):U * (k + q + lc + v)]
        new_fifo = np.concatenate([self.fifo[:q], emb[lc:lc + v]])
        new_fifo_preds = np.concatenate([preds[k:k + q], preds[k + q + lc:k + q + lc + v]])
        if v == 0:
            moved = q
        elif q + v > QMAX:
            moved = min(max(P, q + v - QMAX), q + v)
        else:
            moved = 0
        leaving, leaving_preds = new_fifo[:moved], new_fifo_preds[:moved]
        w = k + moved
        if w > KMAX:
            candidates = np.concatenate([self.cache[:k], leaving])
            candidate_preds = np.concatenate([self.cache_preds[:k] if self.compressed else preds[:k], leaving_preds])
            self.cache, self.cache_preds = compress(candidates, candidate_preds, w)
            self.k, self.compressed = KMAX, True
        elif moved > 0:
            self.cache[k:w] = leaving
            self.cache_preds[k:w] = leaving_preds
            self.k = w
        remaining = q + v - moved
        self.fifo = np.zeros((QMAX, D), f32)
        self.fifo_preds = np.zeros((QMAX, S), f32)
        self.fifo[:remaining] = new_fifo[moved:]
        self.fifo_preds[:remaining] = new_fifo_preds[moved:]
        self.q = remaining
        return result


def main():
    steps = int(sys.argv[1])
    rng = np.random.default_rng(62)
    inputs, expected = [], []
    memory = Memory()
    for step in range(steps):
        lc = int(rng.integers(0, 2))
        rc = int(rng.integers(0, RIGHT + 1))
        length = int(rng.integers(0, C + 1)) if step % 17 == 5 else C
        emb = rng.standard_normal((C, D)).astype(f32)
        speaker_bias = rng.standard_normal(S).astype(f32) * f32(2)
        preds = (1 / (1 + np.exp(-(rng.standard_normal((PACKED, S)).astype(f32) * f32(3) + speaker_bias)))).astype(f32)
        inputs.append(np.concatenate([np.array([length, lc, rc], f32), emb.reshape(-1), preds.reshape(-1)]))
        result = memory.update(emb, length, lc, rc, preds, high_res(preds), C)
        expected.append(np.array([memory.k, memory.q, 1.0 if memory.compressed else 0.0, len(result),
                                  result.astype(np.float64).sum()], f32))
    np.concatenate(inputs).astype(f32).tofile(sys.argv[2])
    np.concatenate(expected + [memory.cache.reshape(-1), memory.cache_preds.reshape(-1), memory.fifo.reshape(-1),
                               memory.fifo_preds.reshape(-1)]).astype(f32).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
