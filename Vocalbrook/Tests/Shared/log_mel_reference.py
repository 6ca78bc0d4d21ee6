"""Independent log-mel reference: the definition written out with numpy.

usage: log_mel_reference.py <flat|transposed|nested> <audio.f32> <out.f32> key=value ... [-- <next job> ...]
Writes the features as raw float32 (mel-major for flat and nested, frame-major for transposed).
Several jobs separated by "--" share one interpreter start, which costs more than a job.
"""
import sys

import numpy as np

f32 = np.float32


def hann(n, periodic):
    if n <= 0:
        return np.zeros(0, dtype=f32)
    d = f32(n if periodic else n - 1)
    i = np.arange(n, dtype=f32)
    return ((f32(1) - np.cos(i * f32(6.283185) / d)) * f32(0.5)).astype(f32)


def hz_to_mel(f):
    f = f32(f)
    if f < f32(1000):
        return f / f32(66.666664)
    return np.log(f / f32(1000)) / f32(0.068751775) + f32(15.000001)


def mel_to_hz(m):
    m = f32(m)
    if m < f32(15.000001):
        return m * f32(66.666664)
    return f32(1000) * np.exp((m - f32(15.000001)) * f32(0.068751775))


def filterbank(n_fft, n_mels, sr):
    bins = n_fft // 2 + 1
    lo, hi = hz_to_mel(0), hz_to_mel(f32(sr) * f32(0.5))
    pts = [mel_to_hz(lo + ((hi - lo) * f32(i)) / f32(n_mels + 1)) for i in range(n_mels + 2)]
    freqs = [(f32(sr) * f32(k)) / f32(n_fft) for k in range(bins)]
    fb = np.zeros((n_mels, bins), dtype=f32)
    for m in range(n_mels):
        l, c, r = pts[m], pts[m + 1], pts[m + 2]
        e = f32(2) / (r - l)
        for k, f in enumerate(freqs):
            if l <= f < c:
                fb[m, k] = e * (f - l) / (c - l)
            elif c <= f <= r:
                fb[m, k] = e * (r - f) / (r - c)
    return fb


def log_of(values, floor, mode):
    values = values.astype(np.float64)
    if mode == "additive":
        return np.log(values + floor)
    return np.where(values <= floor, np.log(floor), np.log(np.maximum(values, floor)))


def power(frame):
    spectrum = np.fft.rfft(frame.astype(np.float64))
    return spectrum.real ** 2 + spectrum.imag ** 2


def preemphasis(x, q, coefficient):
    y = np.empty_like(x)
    if len(x):
        y[0] = x[0] - coefficient * q
        y[1:] = x[1:] - coefficient * x[:-1]
    return y


def run(arguments):
    mode, audio_path, out_path = arguments[:3]
    p = dict(arg.split("=", 1) for arg in arguments[3:])
    sr, n_mels, n_fft = int(p["sample_rate"]), int(p["n_mels"]), int(p["n_fft"])
    hop, win = int(p["hop"]), int(p["win"])
    coefficient, floor = float(p["preemph"]), float(p["log_floor"])
    floor_mode, periodic = p["floor_mode"], p["periodic"] == "1"
    last = float(p.get("last_sample", "0"))
    x = np.fromfile(audio_path, dtype=f32).astype(np.float64)
    w = hann(win, periodic).astype(np.float64)
    fb = filterbank(n_fft, n_mels, sr).astype(np.float64)
    offset = (n_fft - win) // 2

    def frame_at(signal, t):
        frame = np.zeros(n_fft)
        start = t * hop + offset
        n = min(len(signal) - start, win)
        if n > 0:
            frame[offset:offset + n] = signal[start:start + n] * w[:n]
        return frame

    if mode == "nested":
        frames = (len(x) - win) // hop + 1
        out = np.zeros((n_mels, frames))
        for t in range(frames):
            buf = np.zeros(n_fft)
            seg = x[t * hop:t * hop + win]
            buf[:len(seg)] = seg * w[:len(seg)]
            out[:, t] = log_of(fb @ power(buf), floor, floor_mode)
        out.astype(f32).tofile(out_path)
        return

    centre = mode == "flat" or p.get("padding", "center") == "center"
    pad = n_fft // 2 if centre else 0
    emphasised = preemphasis(x, last, coefficient) if (mode == "flat" or coefficient != 0) else x
    signal = np.concatenate([np.zeros(pad), emphasised, np.zeros(pad)])
    if centre:
        natural = int((len(x) + 2 * pad - win) / hop) + 1
    else:
        natural = max(0, int((len(x) - n_fft) / hop) + 1)
    frames = int(p["expected_frames"]) if "expected_frames" in p else natural
    out = np.zeros((frames, n_mels))
    for t in range(frames):
        out[t] = log_of(fb @ power(frame_at(signal, t)), floor, floor_mode)
    (out.T if mode == "flat" else out).astype(f32).tofile(out_path)


def main():
    job = []
    for argument in sys.argv[1:] + ["--"]:
        if argument == "--":
            if job:
                run(job)
            job = []
        else:
            job.append(argument)


main()
