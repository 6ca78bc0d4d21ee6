"""VBx without the transition model, in numpy: the reference the C++ iteration is checked against.

usage: vbx_reference.py INPUT.json  -> prints {"gamma": [...], "pi": [...], "elbos": [...]}
The input holds X (T x D), phi (D), gamma (T x S), Fa, Fb, maxIterations, epsilon, initSmoothing.
"""
import json
import sys

import numpy as np

spec = json.load(open(sys.argv[1]))
X = np.array(spec["X"], dtype=np.float64)
phi = np.array(spec["phi"], dtype=np.float64)
gamma = np.array(spec["gamma"], dtype=np.float64)
Fa, Fb = spec["Fa"], spec["Fb"]
T, D = X.shape
S = gamma.shape[1]


def normalise(rows):
    sums = rows.sum(axis=1, keepdims=True)
    good = np.isfinite(sums) & (sums > 0)
    return np.where(good, rows / np.where(good, sums, 1), 1.0 / S)


if spec["initSmoothing"] >= 0:
    scaled = gamma * spec["initSmoothing"]
    gamma = normalise(np.exp(scaled - scaled.max(axis=1, keepdims=True)))
gamma = normalise(gamma)

pi = np.full(S, 1.0 / S)
phi = np.where(phi <= 1e-12, 1e-12, phi)
rho = X * np.sqrt(phi)
G = -0.5 * (D * np.log(2 * np.pi) + (X**2).sum(axis=1))
elbos = []
for i in range(spec["maxIterations"]):
    n = gamma.sum(axis=0)
    denominator = 1 + (Fa / Fb) * n[:, None] * phi[None, :]
    invL = np.where(denominator <= 1e-12, 1e12, 1 / denominator)
    alpha = (Fa / Fb) * invL * (gamma.T @ rho)
    q = ((invL + alpha**2) * phi).sum(axis=1)
    logp = Fa * (rho @ alpha.T - 0.5 * q[None, :] + G[:, None])
    a = logp + np.log(np.maximum(pi, 1e-8))[None, :]
    m = a.max(axis=1, keepdims=True)
    e = np.exp(a - m)
    z = e.sum(axis=1, keepdims=True)
    gamma = e / z
    likelihood = (m + np.log(z)).sum()
    pi = gamma.sum(axis=0)
    pi = pi / pi.sum()
    elbo = likelihood + Fb / 2 * (np.log(invL).sum() - invL.sum() - (alpha**2).sum() + S * D)
    elbos.append(float(elbo))
    if i > 0 and abs(elbos[-1] - elbos[-2]) < spec["epsilon"]:
        break
json.dump({"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}, sys.stdout)
