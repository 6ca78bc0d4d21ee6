#!/usr/bin/python3
"""A numpy transcription of the Sortformer speaker-cache and FIFO update.

Usage: cache_reference.py STEPS.bin OUT.bin
STEPS.bin: int64 S, D, fifoLen, spkcacheLen, updatePeriod, silPerSpk, maxIndex, then float32
silenceThreshold, predScoreThreshold, scoresBoostLatest, strongBoostRate, weakBoostRate,
minPosScoresRate, then int64 step count and per step int64 lc, rc, chunk count, preds count
followed by float32 chunk and preds.
OUT.bin: per step int64 confirmed count, tentative count, cache length, FIFO length, then the
float32 values of confirmed and tentative; at the end int64 cache length, has-cache-preds, FIFO
length, silence count, then float32 spkcache, spkcachePreds (if any), fifo, fifoPreds, mean.
"""
import sys

import numpy as np

F32 = np.float32
NEG_INF = F32(-np.inf)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def ints(self, n):
        v = np.frombuffer(self.data, dtype=np.int64, count=n, offset=self.at)
        self.at += 8 * n
        return [int(x) for x in v]

    def floats(self, n):
        v = np.frombuffer(self.data, dtype=np.float32, count=n, offset=self.at).copy()
        self.at += 4 * n
        return v


def log_pred_scores(preds, t):
    p = preds
    a = np.log(np.maximum(p, t))
    b = np.log1p(-np.minimum(np.maximum(p, F32(0)), F32(1) - t))
    bsum = np.zeros(p.shape[0], dtype=F32)
    for k in range(p.shape[1]):  # left to right, as the frame's sum is taken
        bsum = (bsum + b[:, k]).astype(F32)
    return ((a - b) + F32(np.log(F32(2)))).astype(F32) + bsum[:, None]


def boost_top_k(scores, k, amount):
    for s in range(scores.shape[1]):
        frames = [i for i in range(scores.shape[0]) if scores[i, s] != NEG_INF]
        frames.sort(key=lambda i: -scores[i, s])  # stable: earlier frame first among equals
        for i in frames[:k]:
            scores[i, s] = F32(scores[i, s] + amount)


def top_k_indices(scores, frames, k, sil, max_index):
    S = scores.shape[1]
    flat = [(scores[f, s], s * frames + f) for s in range(S) for f in range(frames)]
    order = sorted(range(len(flat)), key=lambda j: -flat[j][0])  # stable over flat order
    idx = [max_index if flat[j][0] == NEG_INF else flat[j][1] for j in order[:min(len(flat), k)]]
    idx += [max_index] * (k - len(idx))
    idx.sort()
    disabled = []
    for j, v in enumerate(idx):
        off = v == max_index
        if not off:
            v = v % frames
            off = v >= frames - sil
        idx[j] = 0 if off else v
        disabled.append(off)
    return idx, disabled


class Updater:
    def __init__(self, cfg):
        self.__dict__.update(cfg)
        self.cache = np.zeros((0, self.D), F32)
        self.cache_preds = None
        self.fifo = np.zeros((0, self.D), F32)
        self.fifo_preds = None
        self.mean = np.zeros(self.D, F32)
        self.sil_count = 0

    def silence(self, embs, preds):
        for i in range(embs.shape[0]):
            total = F32(0)
            for k in range(self.S):
                total = F32(total + preds[i, k])
            if total < self.silenceThreshold:
                c = F32(self.sil_count)
                self.mean = ((self.mean * c + embs[i]) / (c + F32(1))).astype(F32)
                self.sil_count += 1

    def compress(self):
        n = self.cache.shape[0]
        sil = self.silPerSpk
        per = F32(self.spkcacheLen // self.S - sil)
        strong, weak, min_pos = (int(F32(per * r)) for r in
                                 (self.strongBoostRate, self.weakBoostRate, self.minPosScoresRate))
        preds = self.cache_preds
        scores = log_pred_scores(preds, self.predScoreThreshold)
        pos = [int(np.sum((preds[:, s] > F32(0.5)) & (scores[:, s] > 0))) for s in range(self.S)]
        for i in range(n):
            for s in range(self.S):
                if preds[i, s] <= F32(0.5):
                    scores[i, s] = NEG_INF
                elif scores[i, s] <= 0 and pos[s] >= min_pos:
                    scores[i, s] = NEG_INF
        for i in range(self.spkcacheLen, n):
            for s in range(self.S):
                if scores[i, s] != NEG_INF:
                    scores[i, s] = F32(scores[i, s] + self.scoresBoostLatest)
        if strong > 0:
            boost_top_k(scores, min(n, strong), F32(2) * F32(np.log(F32(2))))
        if weak > 0:
            boost_top_k(scores, min(n, weak), F32(np.log(F32(2))))
        scores = np.concatenate([scores, np.full((sil, self.S), np.inf, F32)])
        idx, disabled = top_k_indices(scores, n + sil, self.spkcacheLen, sil, self.maxIndex)
        emb = np.zeros((self.spkcacheLen, self.D), F32)
        pr = np.zeros((self.spkcacheLen, self.S), F32)
        for j in range(self.spkcacheLen):
            if disabled[j]:
                emb[j] = self.mean
            else:
                emb[j] = self.cache[idx[j]]
                pr[j] = preds[idx[j]]
        self.cache, self.cache_preds = emb, pr

    def update(self, chunk, preds, lc, rc):
        S, D = self.S, self.D
        C, F = self.cache.shape[0], self.fifo.shape[0]
        if F > 0:
            self.fifo_preds = preds[C * S:(C + F) * S].reshape(F, S).copy()
        frames = len(chunk) // D
        core = frames - lc - rc
        emb = chunk[lc * D:(lc + core) * D].reshape(core, D)
        start, end = (C + F + lc) * S, (C + F + lc + core) * S
        confirmed, tentative = preds[start:end].copy(), preds[end:end + rc * S].copy()
        self.fifo = np.concatenate([self.fifo, emb])
        prev = self.fifo_preds if self.fifo_preds is not None else np.zeros((0, S), F32)
        self.fifo_preds = np.concatenate([prev, confirmed.reshape(core, S)])
        if self.fifo.shape[0] > self.fifoLen:
            n = self.fifo.shape[0]
            pop = min(n, max(self.updatePeriod, n - self.fifoLen))
            moved, moved_preds = self.fifo[:pop].copy(), self.fifo_preds[:pop].copy()
            self.silence(moved, moved_preds)
            self.fifo, self.fifo_preds = self.fifo[pop:], self.fifo_preds[pop:]
            self.cache = np.concatenate([self.cache, moved])
            if self.cache_preds is not None:
                self.cache_preds = np.concatenate([self.cache_preds, moved_preds])
            if self.cache.shape[0] > self.spkcacheLen:
                if self.cache_preds is None:
                    self.cache_preds = np.concatenate([preds[:C * S].reshape(C, S), moved_preds])
                self.compress()
        return confirmed, tentative


def main():
    r = Reader(open(sys.argv[1], "rb").read())
    S, D, fifo_len, cache_len, period, sil, max_index = r.ints(7)
    floats = r.floats(6)
    u = Updater(dict(S=S, D=D, fifoLen=fifo_len, spkcacheLen=cache_len, updatePeriod=period, silPerSpk=sil,
                     maxIndex=max_index, silenceThreshold=floats[0], predScoreThreshold=floats[1],
                     scoresBoostLatest=floats[2], strongBoostRate=floats[3], weakBoostRate=floats[4],
                     minPosScoresRate=floats[5]))
    (steps,) = r.ints(1)
    out = bytearray()
    for _ in range(steps):
        lc, rc, nc, npred = r.ints(4)
        chunk, preds = r.floats(nc), r.floats(npred)
        confirmed, tentative = u.update(chunk, preds, lc, rc)
        out += np.array([len(confirmed), len(tentative), u.cache.shape[0], u.fifo.shape[0]], np.int64).tobytes()
        out += confirmed.astype(F32).tobytes() + tentative.astype(F32).tobytes()
    has_preds = u.cache_preds is not None
    out += np.array([u.cache.shape[0], int(has_preds), u.fifo.shape[0], u.sil_count], np.int64).tobytes()
    out += u.cache.astype(F32).tobytes()
    if has_preds:
        out += u.cache_preds.astype(F32).tobytes()
    out += u.fifo.astype(F32).tobytes()
    out += (u.fifo_preds if u.fifo_preds is not None else np.zeros((0, S), F32)).astype(F32).tobytes()
    out += u.mean.astype(F32).tobytes()
    open(sys.argv[2], "wb").write(bytes(out))


if __name__ == "__main__":
    main()
