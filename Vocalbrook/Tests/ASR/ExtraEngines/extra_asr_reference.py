"""numpy twins of the additional recognisers over the weights the test sets were made with.

usage:
  extra_asr_reference.py sensevoice FOLDER AUDIO.f32 LANGUAGE TEXT_NORM
      prints {"windows": [{"ids": [...], "raw": "..."}], "raw": "..."} as JSON
  extra_asr_reference.py paraformer FOLDER AUDIO.f32
      prints {"windows": [{"ids": [...], "text": "...", "alphas": [...]}]} as JSON
  extra_asr_reference.py canary FOLDER AUDIO.f32 PROMPT_IDS(comma-separated) CAPACITY
      prints {"windows": [[ids of each window]]} as JSON
  extra_asr_reference.py cohere FOLDER AUDIO.f32 LANGUAGE_ID MAX_NEW PENALTY NGRAM VARIANT FP16 CHANGE LONG
      prints {"windows": [[ids of each window]], "ids": [...], "text": "..."} as JSON; VARIANT v2 or
      v1, FP16 1 rounds the caches to half precision at every step, CHANGE is none or a fault to
      imitate (reset: caches emptied at every step, noself / nocross: a mask left out), LONG 1
      decodes in windows
  extra_asr_reference.py cohere-mel AUDIO.f32 OUT.f32 WIN HOP MAG_POWER
      writes the 128-band normalised log-mel (bands × frames, float32) and prints the valid frames
Audio is raw float32 at 16 kHz.
"""
import json
import math
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # a busy machine: threads only spin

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


COHERE_MEL = {"sample_rate": 16000, "n_mels": 128, "f_min": 0.0, "f_max": 8000.0, "preemph": 0.97,
              "guard": 2.0 ** -24, "epsilon": 1e-5}


def slaney_filter(sample_rate, n_fft, n_mels, f_min, f_max):
    f32 = np.float32
    def to_mel(h):
        return f32(15.0) + f32(np.log(f32(h) / f32(1000.0))) / f32(0.068751775) if h >= 1000.0 else f32(h) / f32(66.666664)
    def to_hz(m):
        return f32(1000.0) * f32(np.exp((f32(m) - f32(15.0)) * f32(0.068751775))) if m >= 15.0 else f32(m) * f32(66.666664)
    bins = n_fft // 2 + 1
    freqs = [f32(sample_rate) * f32(k) / f32(n_fft) for k in range(bins)]
    low, high = to_mel(f_min), to_mel(f_max)
    points = [to_hz(low + f32(j) * (high - low) / f32(n_mels + 1)) for j in range(n_mels + 2)]
    filt = np.zeros((n_mels, bins), dtype=np.float32)
    for m in range(n_mels):
        lo, c, up = points[m], points[m + 1], points[m + 2]
        d1 = c - lo if c - lo > 1e-10 else f32(1e-10)
        d2 = up - c if up - c > 1e-10 else f32(1e-10)
        scale = f32(2.0) / (up - lo) if up - lo > 1e-10 else f32(2e10)
        for k, f in enumerate(freqs):
            if lo <= f <= up:
                filt[m, k] = (f - lo) / d1 * scale if f <= c else (up - f) / d2 * scale
    return filt


def cohere_mel(audio, win=400, hop=160, mag_power=2.0):
    cfg = COHERE_MEL
    n_fft = 2
    while n_fft < win:
        n_fft *= 2
    i = np.arange(win, dtype=np.float32)
    window = (np.float32(0.5) * (np.float32(1.0) - np.cos(np.float32(6.283185) * i / np.float32(win - 1)))).astype(np.float32)
    padded_window = np.zeros(n_fft, dtype=np.float64)
    padded_window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = window
    x = audio.astype(np.float64)
    if x.size >= 2:
        x = np.concatenate([x[:1], x[1:] - np.float64(np.float32(cfg["preemph"])) * x[:-1]])
    half = n_fft // 2
    padded = np.concatenate([np.zeros(half), x, np.zeros(half)])
    frames = (padded.size - n_fft) // hop + 1
    valid = audio.size // hop
    spec = np.zeros((n_fft // 2 + 1, frames))
    for t in range(frames):
        spec[:, t] = np.abs(np.fft.rfft(padded[t * hop: t * hop + n_fft] * padded_window)) ** mag_power
    mel = np.log(cfg["guard"] + slaney_filter(cfg["sample_rate"], n_fft, cfg["n_mels"], cfg["f_min"], cfg["f_max"]).astype(np.float64) @ spec)
    if valid > 1:
        part = mel[:, :valid]
        mean = part.mean(axis=1, keepdims=True)
        std = part.std(axis=1, ddof=1, keepdims=True)
        mel[:, :valid] = (part - mean) / (cfg["epsilon"] + std)
    mel[:, valid:] = 0.0
    return mel, valid


COHERE_CACHE = (1, 8, 108, 128)


def softmax(v):
    e = np.exp(v - v.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def cohere_window(weights, audio, language, max_new, penalty, ngram, variant, fp16, change):
    mel, valid = cohere_mel(audio)
    fixed = np.zeros((128, 3500))
    fixed[:, :min(3500, mel.shape[1])] = mel[:, :3500]
    length = min(3500, valid)
    if length < 1:
        raise SystemExit("too short")
    enc = np.tanh(fixed[:, ::8].T @ weights["enc_w"].astype(np.float64) + weights["enc_b"])  # [438, D]
    enc = enc.astype(np.float32).astype(np.float64)
    e = enc.shape[0]
    enc_valid = max(1, min(e, math.ceil(length * 438 / 3500)))
    cross = np.zeros(e)
    if change != "nocross":
        cross[enc_valid:] = -10000.0
    w = {k: weights[k].astype(np.float64) for k in weights.files}
    vocabulary = w["p"].shape[1]
    keys = [np.zeros(COHERE_CACHE[1:]) for _ in range(8)]
    values = [np.zeros(COHERE_CACHE[1:]) for _ in range(8)]
    prompt = [13764, 7, 4, 16, language, language, 5, 9, 11, 13]
    budget = min(len(prompt) + max_new, 108)
    history, generated, current = [], [], prompt[0]
    for step in range(budget):
        if change == "reset":
            keys = [np.zeros(COHERE_CACHE[1:]) for _ in range(8)]
            values = [np.zeros(COHERE_CACHE[1:]) for _ in range(8)]
        x = w["emb"][current % vocabulary] + w["pos"][step]
        mask = np.zeros(108)
        if change != "noself":
            mask[step + 1:] = -10000.0
        total = np.zeros_like(x)
        for l in range(8):
            k = keys[l].copy()
            v = values[l].copy()
            k[:, step, :] = (x @ w["wk%d" % l]).reshape(8, 128)
            v[:, step, :] = (x @ w["wv%d" % l]).reshape(8, 128)
            if fp16:
                k, v = k.astype(np.float16).astype(np.float64), v.astype(np.float16).astype(np.float64)
            q = (x @ w["wq%d" % l]).reshape(8, 128)
            scores = np.einsum("hd,hsd->hs", q, k) / math.sqrt(128) + mask
            ctx = np.einsum("hs,hsd->hd", softmax(scores), v).reshape(-1)
            total += ctx @ w["wo%d" % l]
            keys[l], values[l] = k, v
        cross_scores = (x @ w["wqc"]) @ enc.T + w["frame_bias"] + cross
        cross_ctx = (softmax(cross_scores) @ enc) @ w["wco"]
        logits = (x + total + cross_ctx) @ w["p"] + w["bias"]
        if penalty != 1.0 and history:
            for i in set(history):
                if 0 <= i < vocabulary:
                    logits[i] = logits[i] / penalty if logits[i] >= 0 else logits[i] * penalty
        if ngram >= 1 and len(history) >= ngram - 1:
            banned = set()
            if ngram == 1:
                banned = set(history)
            else:
                key = history[len(history) - (ngram - 1):]
                for i in range(len(history) - ngram + 1):
                    if history[i:i + ngram - 1] == key:
                        banned.add(history[i + ngram - 1])
            for i in banned:
                if 0 <= i < vocabulary:
                    logits[i] = -1e9
        chosen = int(np.argmax(logits))
        history.append(current)
        if step >= len(prompt) - 1:
            if chosen == 3:
                return generated
            generated.append(chosen)
        current = prompt[step + 1] if step + 1 < len(prompt) else chosen
    return generated


def merge(prefix, suffix, window=32, minimum=4):
    if not prefix:
        return list(suffix)
    if not suffix:
        return list(prefix)
    tail, head = prefix[-window:], suffix[:window]
    best, cut = 0, 0
    previous = [0] * (len(head) + 1)
    for t in tail:
        current = [0] * (len(head) + 1)
        for j, h in enumerate(head):
            current[j + 1] = previous[j] + 1 if t == h else 0
            if current[j + 1] > best:
                best, cut = current[j + 1], j + 1
        previous = current
    return list(prefix) + list(suffix[cut if best >= minimum else 0:])


def cohere_text(ids, vocabulary):
    out, pending = "", b""
    for i in ids:
        piece = vocabulary.get(i, "")
        if i < 5 or not piece or piece.startswith("<|"):
            continue
        if len(piece) == 6 and piece.startswith("<0x") and piece.endswith(">"):
            try:
                pending += bytes([int(piece[3:5], 16)])
                continue
            except ValueError:
                pass
        out += pending.decode("utf-8", errors="replace") + piece
        pending = b""
    out += pending.decode("utf-8", errors="replace")
    return out.replace("\u2581", " ").strip(" \t")


def cohere(folder, audio_path, language, max_new, penalty, ngram, variant, fp16, change, long_form):
    weights = np.load(os.path.join(folder, "weights.npz"))
    with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
        vocabulary = {int(k): v for k, v in json.load(f).items()}
    audio = np.fromfile(audio_path, dtype=np.float32)
    spans = [(0, audio.size)]
    if long_form and audio.size > 560000:
        spans, start = [], 0
        while True:
            spans.append((start, min(audio.size, start + 560000)))
            if not (start + 560000 < audio.size and start + 480000 < audio.size):
                break
            start += 480000
            if min(audio.size, start + 560000) - start <= 80000:
                break
    windows, merged = [], []
    for start, end in spans:
        ids = cohere_window(weights, audio[start:end], language, max_new, penalty, ngram, variant, fp16, change)
        windows.append(ids)
        merged = merge(merged, ids)
    print(json.dumps({"windows": windows, "ids": merged, "text": cohere_text(merged, vocabulary)}, ensure_ascii=False))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[0] == "sensevoice":
        sense_voice(arguments[1], arguments[2], int(arguments[3]), int(arguments[4]))
    elif arguments[0] == "canary":
        canary(arguments[1], arguments[2], [int(i) for i in arguments[3].split(",")], int(arguments[4]))
    elif arguments[0] == "paraformer":
        paraformer(arguments[1], arguments[2])
    elif arguments[0] == "cohere":
        cohere(arguments[1], arguments[2], int(arguments[3]), int(arguments[4]), float(arguments[5]), int(arguments[6]),
               arguments[7], arguments[8] == "1", arguments[9], arguments[10] == "1")
    elif arguments[0] == "cohere-mel":
        audio = np.fromfile(arguments[1], dtype=np.float32)
        mel, valid = cohere_mel(audio, int(arguments[3]), int(arguments[4]), float(arguments[5]))
        mel.astype(np.float32).tofile(arguments[2])
        print(valid)
