"""numpy twins of the additional recognisers over the weights the test sets were made with.

usage:
  extra_asr_reference.py sensevoice FOLDER AUDIO.f32 LANGUAGE TEXT_NORM
      prints {"windows": [{"ids": [...], "raw": "..."}], "raw": "..."} as JSON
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


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[0] == "sensevoice":
        sense_voice(arguments[1], arguments[2], int(arguments[3]), int(arguments[4]))
