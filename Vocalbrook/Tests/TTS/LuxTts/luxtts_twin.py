"""A numpy twin of the LuxTts synthesis over the linear stand-in graphs of make_luxtts_pack.py.

usage:
  luxtts_twin.py mel SAMPLES.f32 OUT.f32        log-mel frames (row-major, 100 per frame)
  luxtts_twin.py meltime SAMPLES.f32 -          seconds per mel, median of five
  luxtts_twin.py synth SAMPLES.f32 OUT.f32 PROMPT_IDS TEXT_IDS SPEED SEED
                                                 48 kHz samples of a whole synthesis
Ids are comma-separated; samples are raw native float32 at 24 kHz.
"""
import ctypes
import sys

import numpy as np

ENCODER_SCALE = 0.01 * (np.arange(100) + 1) / 100.0
DECODER = (-0.5, 1.0, 0.7, 0.3, 0.1, 5.0)  # A, B, C, D, E, H
VOCODER_GAIN = 1e-3
MASK64 = (1 << 64) - 1


def hann(n):
    # In 32-bit floats with C's cosf, as the engine computes it: channels above a recording's
    # band sit on the window's leakage, where the last bit of each cosine shows.
    libm = ctypes.CDLL("libm.so.6")
    libm.cosf.restype = ctypes.c_float
    libm.cosf.argtypes = [ctypes.c_float]
    i = np.arange(n, dtype=np.float32)
    angle = i * np.float32(6.283185) / np.float32(n)
    cosine = np.array([libm.cosf(float(a)) for a in angle], dtype=np.float32)
    return (np.float32(0.5) * (np.float32(1.0) - cosine)).astype(np.float64)


def filterbank(n_fft=1024, n_mels=100, rate=24000):
    mel_max = 2595.0 * np.log10(1.0 + (rate / 2) / 700.0)
    hz = 700.0 * (10.0 ** ((mel_max * np.arange(n_mels + 2) / (n_mels + 1)) / 2595.0) - 1.0)
    freqs = (rate / 2) * np.arange(n_fft // 2 + 1) / (n_fft // 2)
    bank = np.zeros((n_mels, n_fft // 2 + 1))
    for m in range(n_mels):
        rising = (freqs - hz[m]) / (hz[m + 1] - hz[m])
        falling = (hz[m + 2] - freqs) / (hz[m + 2] - hz[m + 1])
        bank[m] = np.maximum(0.0, np.minimum(rising, falling))
    return bank.astype(np.float32).astype(np.float64)


def mel(samples):
    x = np.asarray(samples, dtype=np.float64)
    n = len(x)
    if n < 128:
        return np.zeros((0, 100))
    left = [x[min(512 - k, n - 1)] for k in range(512)]
    right = [x[max(n - 2 - j, 0)] for j in range(512)]
    extended = np.concatenate([left, x, right])
    frames = (n + 128) // 256
    window = hann(1024)
    bank = filterbank()
    out = np.zeros((frames, 100))
    for t in range(frames):
        spectrum = np.abs(np.fft.rfft(extended[256 * t:256 * t + 1024] * window))
        out[t] = np.log(np.maximum(bank @ spectrum, np.float64(np.float32(1e-7))))
    return out


def splitmix_uniforms(seed):
    state = 0xdeadbeefcafebabe if seed == 0 else seed
    while True:
        state = (state + 0x9e3779b97f4a7c15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & MASK64
        z ^= z >> 31
        yield (z >> 11) * 2.0 ** -53


def noise(seed, count):
    draws = splitmix_uniforms(seed)
    values = np.zeros(count, dtype=np.float32)
    tiny = 2.2250738585072014e-308
    for i in range(count):
        u1 = next(draws) or tiny
        u2 = next(draws) or tiny
        values[i] = np.sqrt(-2.0 * np.log(u1)) * np.cos(2.0 * np.pi * u2)
    return values.astype(np.float64)


def synth(samples, prompt_ids, text_ids, speed, seed):
    prompt = np.asarray(samples[:120000], dtype=np.float64)
    rms = np.sqrt(np.mean(prompt ** 2))
    if rms < 0.1:
        prompt = prompt * (0.1 / rms)
    features = mel(prompt)
    p = len(features)
    n = len(prompt_ids) + len(text_ids)
    g = int(np.ceil(p / len(prompt_ids) * len(text_ids) / float(np.float32(speed))))
    f = p + g
    bucket = 282 if g <= 282 else 555
    tokens = np.array(list(prompt_ids) + list(text_ids) + [0] * (256 - n), dtype=np.float64)
    token_mask = np.array([0.0] * n + [1.0] * (256 - n))
    embeds = (tokens + 1)[:, None] * ENCODER_SCALE[None, :] + token_mask[:, None]
    per = f // n
    index = [n] * f
    for i in range(n):
        for j in range(i * per, i * per + per):
            index[j] = i
    text_condition = embeds[index]
    speech_condition = np.zeros((f, 100))
    speech_condition[:p] = 0.1 * features
    a, b, c, d, e, h = DECODER
    x = noise(seed, f * 100).reshape(f, 100)
    grid = [0.0, 1 / 7, 1 / 3, 3 / 5, 1.0]
    for k in range(4):
        t, t_next = grid[k], grid[k + 1]
        v = a * x + b * text_condition + c * speech_condition + d * t + e * 3.0
        x1 = x + (1 - t) * v
        x = x1 if k == 3 else (1 - t_next) * (x - t * v) + t_next * x1
    mel_in = np.full((100, bucket), np.log(np.float64(np.float32(1e-7))))
    mel_in[:, :g] = 10.0 * x[p:].T
    audio = (mel_in * VOCODER_GAIN).reshape(-1)
    count = min(len(audio), (g - 1) * 512)
    audio = np.clip(audio[:count], -1.0, 1.0)
    if rms < 0.1:
        audio = audio * (rms / 0.1)
    return audio


def main():
    mode, source, target = sys.argv[1:4]
    samples = np.fromfile(source, dtype=np.float32)
    if mode == "mel":
        mel(samples).astype(np.float32).tofile(target)
    elif mode == "meltime":
        # Seconds per mel of the samples, the median of five, on standard output.
        # numpy at its best: tables made once, framing by strides, one batched FFT.
        import time
        window, bank = hann(1024), filterbank()
        runs = []
        for _ in range(5):
            start = time.perf_counter()
            x = np.asarray(samples, dtype=np.float64)
            n = len(x)
            extended = np.concatenate([x[1:513][::-1], x, x[-513:-1][::-1]])
            frames = np.lib.stride_tricks.sliding_window_view(extended, 1024)[::256][:(n + 128) // 256]
            spectrum = np.abs(np.fft.rfft(frames * window, axis=1))
            np.log(np.maximum(spectrum @ bank.T, 1e-7))
            runs.append(time.perf_counter() - start)
        print(sorted(runs)[2])
    else:
        ids = [[int(v) for v in text.split(",")] for text in sys.argv[4:6]]
        speed, seed = float(sys.argv[6]), int(sys.argv[7])
        synth(samples, ids[0], ids[1], speed, seed).astype(np.float32).tofile(target)


if __name__ == "__main__":
    main()
