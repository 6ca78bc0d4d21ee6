"""The speech output filters written with scipy.signal.lfilter, as the reference the C++ filters
are checked against. Reads a JSON request {samples, sampleRate, ...} from the file named on the
command line and prints a JSON object of filtered sample lists."""
import json
import sys

import numpy as np
from scipy.signal import lfilter

TWO_PI = np.float32(6.283185)


def high_pass(x, rate, cutoff):
    if len(x) < 2:
        return x
    rc = np.float32(1) / (TWO_PI * np.float32(cutoff))
    dt = np.float32(1) / np.float32(rate)
    alpha = float(rc / (rc + dt))
    rest = lfilter([alpha, -alpha], [1.0, -alpha], x[1:], zi=[-alpha * x[0]])[0]
    return np.concatenate([x[:1], rest])


def low_pass(x, rate, cutoff):
    if len(x) < 2:
        return x
    dt = np.float32(1) / np.float32(rate)
    rc = np.float32(1) / (TWO_PI * np.float32(cutoff))
    alpha = float(dt / (dt + rc))
    rest = lfilter([alpha], [1.0, -(1.0 - alpha)], x[1:], zi=[(1.0 - alpha) * x[0]])[0]
    return np.concatenate([x[:1], rest])


def high_shelf(x, w0, gain_db):
    if len(x) < 3:
        return x
    a = 10.0 ** (gain_db / 40.0)
    alpha = np.sin(w0) / 1.414
    c = np.cos(w0)
    root = np.sqrt(a)
    b = [a * ((a + 1) + (a - 1) * c + 2 * root * alpha),
         -2 * a * ((a - 1) + (a + 1) * c),
         a * ((a + 1) + (a - 1) * c - 2 * root * alpha)]
    den = [(a + 1) - (a - 1) * c + 2 * root * alpha,
           2 * ((a - 1) - (a + 1) * c),
           (a + 1) - (a - 1) * c - 2 * root * alpha]
    return lfilter(np.array(b) / den[0], np.array(den) / den[0], x, zi=[0.0, 0.0])[0]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    x = np.array(request["samples"], dtype=np.float64)
    rate = request["sampleRate"]
    chain = high_pass(x, rate, 80)
    if request["deEssAmount"] < 0:
        chain = high_shelf(chain, float(np.float32(37699.11) / np.float32(rate)), request["deEssAmount"])
    if request["smoothing"]:
        chain = low_pass(chain, rate, 10000)
    out = {
        "removeRumble": high_pass(x, rate, request["cutoff"]),
        "smoothHighFrequencies": low_pass(x, rate, request["cutoff"]),
        "deEss": high_shelf(x, float(TWO_PI * np.float32(request["shelf"]) / np.float32(rate)), request["gain"]),
        "applyTtsPostProcessing": chain,
    }
    print(json.dumps({k: [float(v) for v in samples] for k, samples in out.items()}))


if __name__ == "__main__":
    main()
