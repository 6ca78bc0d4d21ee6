"""The StyleTTS2 reference mel in numpy: the check the engine's extractor is held to.

usage: reference_mel_twin.py SAMPLES_F32 OUT_F32
    reads 24 kHz mono samples (raw float32), writes the 80 x frames mel (raw float32, band after
    band) and prints the frame count and the seconds the mel took.

Float32 where the extractor is specified in float32 (window, filters, logarithm); the transform
itself in float64 (numpy's FFT), the exact value the float32 transform approximates.
"""
import sys
import time

import numpy as np

N_FFT, WIN, HOP, N_MELS, FILTER_RATE = 2048, 1200, 300, 80, 16000
MEAN, STD, EPS = np.float32(-4.0), np.float32(4.0), np.float32(1e-5)
f32 = np.float32


def window():
    w = np.zeros(N_FFT, dtype=f32)
    i = np.arange(WIN, dtype=f32)
    phase = i * f32(6.283185) / f32(WIN)
    offset = (N_FFT - WIN) // 2
    w[offset:offset + WIN] = f32(0.5) * (f32(1) - np.cos(phase, dtype=f32))
    return w


def filterbank():
    bins = N_FFT // 2 + 1
    freqs = (f32(FILTER_RATE) / f32(N_FFT)) * np.arange(bins, dtype=f32)

    def to_mel(f):
        return f32(2595) * np.log10(f32(1) + f / f32(700), dtype=f32)

    def to_hz(m):
        return f32(700) * (np.power(f32(10), m / f32(2595), dtype=f32) - f32(1))

    lo, hi = to_mel(f32(0)), to_mel(f32(FILTER_RATE) * f32(0.5))
    points = to_hz(lo + (hi - lo) * (np.arange(N_MELS + 2, dtype=f32) / f32(N_MELS + 1)))
    bank = np.zeros((N_MELS, bins), dtype=f32)
    for k in range(N_MELS):
        lower, centre, upper = points[k], points[k + 1], points[k + 2]
        rising = (freqs - lower) / (centre - lower) if centre > lower else np.zeros(bins, dtype=f32)
        falling = (upper - freqs) / (upper - centre) if upper > centre else np.zeros(bins, dtype=f32)
        w = np.where(freqs <= centre, rising, falling)
        w = np.where((freqs < lower) | (freqs > upper), f32(0), w)
        bank[k] = np.maximum(w, f32(0))
    return bank


def reflect_pad(x, p):
    n = len(x)
    if n == 0:
        return np.zeros(2 * p, dtype=f32)
    left = [x[min(n - 1, p - k)] for k in range(p)]
    right = [x[max(0, n - 2 - m)] for m in range(p)]
    return np.concatenate([np.array(left, dtype=f32), x, np.array(right, dtype=f32)])


def mel(samples):
    padded = reflect_pad(samples.astype(f32), N_FFT // 2)
    frames = (len(padded) - N_FFT) // HOP + 1
    w, bank = window(), filterbank().astype(np.float64)
    windows = np.lib.stride_tricks.sliding_window_view(padded, N_FFT)[::HOP][:frames] * w
    spectrum = np.fft.rfft(windows.astype(np.float64), axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    energy = power @ bank.T
    out = (np.log(np.float64(EPS) + energy) - np.float64(MEAN)) / np.float64(STD)
    return out.T.astype(f32)


def main():
    samples = np.fromfile(sys.argv[1], dtype=f32)
    start = time.perf_counter()
    result = mel(samples)
    elapsed = time.perf_counter() - start
    result.astype(f32).tofile(sys.argv[2])
    print(result.shape[1], elapsed)


if __name__ == "__main__":
    main()
