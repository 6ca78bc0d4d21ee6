"""numpy twins of the additional recognisers over the weights the test sets were made with.

usage:
  extra_asr_reference.py sensevoice FOLDER AUDIO.f32 LANGUAGE TEXT_NORM
      prints {"windows": [{"ids": [...], "raw": "..."}], "raw": "..."} as JSON
  extra_asr_reference.py paraformer FOLDER AUDIO.f32
      prints {"windows": [{"ids": [...], "text": "...", "alphas": [...]}]} as JSON
  extra_asr_reference.py canary FOLDER AUDIO.f32 PROMPT_IDS(comma-separated) CAPACITY
      prints {"windows": [[ids of each window]]} as JSON
Audio is raw float32 at 16 kHz.
"""
import json
import math
import os
import sys

import numpy as np


def kaldi_fbank(audio):
    import torch
    import torchaudio
    if audio.size < 400:
        return np.zeros((0, 80))
    x = torch.from_numpy(audio.astype(np.float32)).unsqueeze(0)
    return torchaudio.compliance.kaldi.fbank(x, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                                             window_type="hamming", sample_frequency=16000.0,
                                             snip_edges=True).numpy().astype(np.float64)


def lfr(features, m, n):
    frames = features.shape[0]
    if frames == 0:
        return np.zeros((0, m * features.shape[1]))
    padded = np.vstack([np.repeat(features[:1], (m - 1) // 2, axis=0), features])
    rows = []
    for i in range(math.ceil(frames / n)):
        window = padded[i * n: i * n + m]
        if window.shape[0] < m:
            window = np.vstack([window, np.repeat(padded[-1:], m - window.shape[0], axis=0)])
        rows.append(window.reshape(-1))
    return np.array(rows)


def collapse(ids, blank=0):
    kept, previous = [], -1
    for i in ids:
        if i != blank and i != previous:
            kept.append(i)
        previous = i
    return kept


def pieces_text(ids, vocabulary):
    text = "".join(vocabulary[i] for i in ids if i in vocabulary).replace("\u2581", " ")
    return text.strip()


def sense_voice(folder, audio_path, language, text_norm):
    weights = np.load(os.path.join(folder, "weights.npz"))
    with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
        vocabulary = {int(k): v for k, v in json.load(f).items()}
    audio = np.fromfile(audio_path, dtype=np.float32)
    windows, raw = [], ""
    start = 0
    while True:
        chunk = audio[start: start + 1728000].astype(np.float32) * np.float32(32768.0)
        feats = lfr(kaldi_fbank(chunk), 7, 6)
        feats = (feats + weights["shift"].astype(np.float64)) * weights["scale"].astype(np.float64)
        t = min(feats.shape[0], 1800)
        query = weights["query"][[language, language, text_norm, text_norm]].astype(np.float64)
        logits = np.vstack([query, feats[:t] @ weights["w"].astype(np.float64)])
        ids = collapse([int(i) for i in np.argmax(logits, axis=1)])
        text = pieces_text(ids, vocabulary)
        windows.append({"ids": ids, "raw": text})
        if raw and text:
            raw += " "
        raw += text
        start += 1728000
        if start >= audio.size:
            break
    print(json.dumps({"windows": windows, "raw": raw}, ensure_ascii=False))


def read_mvn(path):
    text = open(path, encoding="utf-8").read()
    def values(tag):
        at = text.index(tag)
        return np.array([float(v) for v in text[text.index("[", at) + 1: text.index("]", text.index("[", at))].split()])
    return values("<AddShift>"), values("<Rescale>")


def cif(rows, alphas, width=512):
    total, acc, embeds, frames = 0.0, np.zeros(width, dtype=np.float32), [], []
    steps = [(np.float32(a), rows[i]) for i, a in enumerate(alphas)] + [(np.float32(0.45), np.zeros(width, np.float32))]
    total = np.float32(0.0)
    for i, (a, h) in enumerate(steps):
        total = np.float32(total + a)
        if total < 1.0:
            acc = (acc + a * h).astype(np.float32)
            continue
        c = np.float32(a - (total - np.float32(1.0)))
        embeds.append((acc + c * h).astype(np.float32))
        frames.append(i)
        acc = ((a - c) * h).astype(np.float32)
        total = np.float32(total - np.float32(1.0))
    return embeds, frames


def paraformer(folder, audio_path):
    weights = np.load(os.path.join(folder, "weights.npz"))
    vocabulary = json.load(open(os.path.join(folder, "vocab.json"), encoding="utf-8"))
    shift, scale = read_mvn(os.path.join(folder, "am.mvn"))
    audio = np.fromfile(audio_path, dtype=np.float32)
    windows = []
    start = 0
    while True:
        chunk = audio[start: start + 491520].astype(np.float32) * np.float32(32768.0)
        feats = (lfr(kaldi_fbank(chunk), 7, 6) + shift) * scale
        t = min(feats.shape[0], 512)
        enc = np.tanh(feats[:t].astype(np.float32) @ weights["w"]).astype(np.float32)
        alphas = (1.0 / (1.0 + np.exp(-(enc @ weights["a"] + weights["b"])))).reshape(-1).astype(np.float32)
        embeds, _ = cif(enc, alphas)
        embeds = embeds[:128]
        ids = []
        if embeds:
            mean = enc.sum(axis=0) / max(t, 1)
            logits = np.array(embeds) @ weights["d"] + mean @ weights["m"]
            ids = [int(i) for i in np.argmax(logits, axis=1)]
        text = "".join(vocabulary[i] for i in ids if i > 2 and i < len(vocabulary)).replace("\u2581", " ").strip(" \t")
        windows.append({"ids": ids, "text": text, "alphas": alphas.tolist()})
        start += 491520
        if start >= audio.size:
            break
    print(json.dumps({"windows": windows}, ensure_ascii=False))


def canary_log_mel(samples):
    """The package's numpy log-mel definition, each band normalised over its frames."""
    import tempfile
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Shared"))
    saved, sys.argv = sys.argv, [sys.argv[0]]
    import log_mel_reference
    sys.argv = saved
    with tempfile.TemporaryDirectory() as scratch:
        audio_path, out_path = os.path.join(scratch, "a.f32"), os.path.join(scratch, "m.f32")
        samples.astype(np.float32).tofile(audio_path)
        log_mel_reference.run(["flat", audio_path, out_path, "sample_rate=16000", "n_mels=128", "n_fft=512", "hop=160",
                               "win=400", "preemph=0.97", "log_floor=5.9604645e-08", "floor_mode=additive", "periodic=0"])
        mel = np.fromfile(out_path, dtype=np.float32).astype(np.float64).reshape(128, -1)
    mean = mel.mean(axis=1, keepdims=True)
    std = mel.std(axis=1, ddof=1, keepdims=True) + 1e-5
    return (mel - mean) / std


def canary(folder, audio_path, prompt, capacity):
    weights = np.load(os.path.join(folder, "weights.npz"))
    w, e, p = (weights[k].astype(np.float64) for k in ("w", "e", "p"))
    audio = np.fromfile(audio_path, dtype=np.float32)
    starts = [0]
    while starts[-1] + 240000 < audio.size:
        starts.append(starts[-1] + 192000)
    windows = []
    for start in starts:
        mel = canary_log_mel(audio[start: start + 240000])
        frames = mel.shape[1]
        encoder = np.tanh(mel[:, ::8].T @ w)  # frame-major
        valid = (frames + 7) // 8
        embeddings = np.zeros((188, 1024))
        embeddings[:min(188, encoder.shape[0])] = encoder[:188]
        m = min(max(valid, 1), 188)
        context = embeddings[:m].sum(axis=0) / m
        ids = list(prompt[:capacity])
        tokens = []
        while len(ids) < capacity:
            history = e[[i % 32 for i in ids]].sum(axis=0)
            token = int(np.argmax((history + context) @ p))
            if token == 3:
                break
            tokens.append(token)
            ids.append(token)
        windows.append(tokens)
    print(json.dumps({"windows": windows}))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[0] == "sensevoice":
        sense_voice(arguments[1], arguments[2], int(arguments[3]), int(arguments[4]))
    elif arguments[0] == "canary":
        canary(arguments[1], arguments[2], [int(i) for i in arguments[3].split(",")], int(arguments[4]))
    elif arguments[0] == "paraformer":
        paraformer(arguments[1], arguments[2])
