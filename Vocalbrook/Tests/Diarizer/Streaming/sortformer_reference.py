#!/usr/bin/python3
"""The streaming Sortformer algorithm written out in numpy, over the tiny main model's arithmetic.

usage: sortformer_reference.py AUDIO.f32 TONES.json OUT.f32 [--no-memory]

Log-mel of the whole recording (the package's independent log-mel reference), chunks of 6 core
model frames with 1 frame of left and 7 of right context (and one final chunk with the right
context the recording has), the main model as make_sortformer_graphs.py defines it, the speaker
cache and FIFO update (cache_reference.py) and the segments (timeline_reference.py). Writes the
predictions of every frame as float32 and prints one line per segment: slot start end.
With --no-memory the model is shown an empty speaker cache and FIFO at every step.
"""
import importlib.util
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
F32 = np.float32


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    saved, sys.argv = sys.argv, [path]
    try:
        spec.loader.exec_module(module)
    finally:
        sys.argv = saved
    return module


MEL = load("log_mel_reference", os.path.join(HERE, "..", "..", "Shared", "log_mel_reference.py"))
CACHE = load("cache_reference", os.path.join(HERE, "cache_reference.py"))
TIMELINE = load("timeline_reference", os.path.join(HERE, "timeline_reference.py"))


def log_mel(x):
    """Frame-major [frames, 128]: centred, pre-emphasis 0.97 from 0, Hann 400 in 512 points."""
    w = MEL.hann(400, False).astype(np.float64)
    fb = MEL.filterbank(512, 128, 16000).astype(np.float64)
    y = MEL.preemphasis(x.astype(np.float64), 0.0, 0.97)
    signal = np.concatenate([np.zeros(256), y, np.zeros(256)])
    frames = (len(x) + 512 - 400) // 160 + 1 if len(x) else 0
    signal = np.concatenate([signal, np.zeros(512)])  # windows past the end read zeros
    starts = np.arange(frames)[:, None] * 160 + 56 + np.arange(400)[None, :]
    windowed = np.zeros((frames, 512))
    windowed[:, 56:456] = signal[starts] * w[None, :]
    spectrum = np.fft.rfft(windowed, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    return MEL.log_of(power @ fb.T, 2.0 ** -24, "additive").astype(F32)


def sigmoid(v):
    return (1.0 / (1.0 + np.exp(-v.astype(np.float64)))).astype(F32)


class Model:
    def __init__(self, tones):
        self.peaks = tones["peaks"]
        self.gain, self.threshold, self.prior = tones["gain"], tones["threshold"], tones["prior"]

    def scores(self, x):
        mel = x[:, :128]
        return mel[:, self.peaks] - mel.mean(axis=1, keepdims=True)

    def step(self, chunk, length, cache, fifo):
        padded = np.zeros((112, 128), F32)
        padded[:chunk.shape[0]] = chunk
        frames = padded.reshape(14, 8, 128).mean(axis=1)
        memory = [sigmoid(self.gain * (self.scores(m) - self.threshold)) for m in (cache, fifo) if len(m)]
        held = sum(m.sum(axis=0) for m in memory) if memory else np.zeros(4)
        share = held / max(len(cache) + len(fifo), 1)
        probs = sigmoid(self.gain * (self.scores(frames) - self.threshold) + self.prior * (share - 0.5))
        preds = np.concatenate(memory + [probs]) if memory else probs
        embs = np.concatenate([frames, np.zeros((14, 512 - 128), F32)], axis=1)
        return preds.reshape(-1), embs.reshape(-1), (length + 7) // 8


def chunks(features):
    n, core, lc, rc = len(features), 48, 8, 56
    start, ran = 0, 0
    while True:
        end = min(n, start + core)
        if start >= end:
            return
        right = rc
        if n < end + rc:
            if ran > 0 and n <= start + rc:
                return
            right = n - end
        left = min(start, lc)
        yield features[start - left:end + right], end + right - (start - left), left, right
        ran += 1
        if right < rc:
            return
        start = end


def main():
    audio = np.fromfile(sys.argv[1], dtype=F32)
    model = Model(json.load(open(sys.argv[2])))
    no_memory = "--no-memory" in sys.argv
    updater = CACHE.Updater(dict(S=4, D=512, fifoLen=40, spkcacheLen=188, updatePeriod=31, silPerSpk=3,
                                 maxIndex=99999, silenceThreshold=F32(0.2), predScoreThreshold=F32(0.25),
                                 scoresBoostLatest=F32(0.05), strongBoostRate=F32(0.75), weakBoostRate=F32(1.5),
                                 minPosScoresRate=F32(0.5)))
    confirmed, tentative = [], np.zeros(0, F32)
    for chunk, length, left, right in chunks(log_mel(audio)):
        cache = np.zeros((0, 512), F32) if no_memory else updater.cache
        fifo = np.zeros((0, 512), F32) if no_memory else updater.fifo
        preds, embs, frames = model.step(chunk, length, cache, fifo)
        if no_memory:
            # The update still cuts the predictions after the frames the model was really given.
            memory = np.zeros((len(updater.cache) + len(updater.fifo)) * 4, F32)
            preds = np.concatenate([memory, preds])
        done, tentative = updater.update(embs[:frames * 512], preds, (left + 4) // 8, (right + 7) // 8)
        confirmed.append(done)
    values = np.concatenate(confirmed + [tentative]).astype(F32)
    values.tofile(sys.argv[3])
    matrix = values.reshape(-1, 4)
    for slot in range(4):
        for start, end, _, _ in TIMELINE.segments(matrix[:, slot], F32(0.5), F32(0.5), 0, 0, 0, 0):
            print(slot, start, end)


if __name__ == "__main__":
    main()
