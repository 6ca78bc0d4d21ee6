"""Independent references for the built-in front ends of the public model sets.

usage:
  front_end_reference.py logmel AUDIO.f32 OUT.f32       the recogniser's log-mel, each band normalised
  front_end_reference.py fbank AUDIO.f32 OUT.f32        torchaudio's Kaldi-compatible fbank, mean-subtracted
  front_end_reference.py plda FOLDER EMB.f32 RHO.f32 PSI.f32
                                                        the x-vector transform and PLDA with numpy and scipy
Arrays are raw float32.
"""
import os
import sys

import numpy as np


def logmel(audio_path, out_path):
    # The un-normalised log-mel comes from the package's own numpy reference of the spectrogram.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    saved, sys.argv = sys.argv, [sys.argv[0]]
    import log_mel_reference
    sys.argv = saved
    raw = out_path + ".raw"
    log_mel_reference.run(["flat", audio_path, raw, "sample_rate=16000", "n_mels=128", "n_fft=512", "hop=160",
                           "win=400", "preemph=0.97", "log_floor=5.9604645e-08", "floor_mode=additive", "periodic=0"])
    mel = np.fromfile(raw, dtype=np.float32).astype(np.float64).reshape(128, -1)
    os.remove(raw)
    mean = mel.mean(axis=1, keepdims=True)
    std = mel.std(axis=1, ddof=1, keepdims=True) + 1e-5
    ((mel - mean) / std).astype(np.float32).tofile(out_path)


def fbank(audio_path, out_path):
    import torch
    import torchaudio
    x = torch.from_numpy(np.fromfile(audio_path, dtype=np.float32) * 32768.0).unsqueeze(0)
    feats = torchaudio.compliance.kaldi.fbank(x, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                                              window_type="hamming", sample_frequency=16000.0, snip_edges=True)
    feats = feats - feats.mean(dim=0, keepdim=True)
    feats.numpy().astype(np.float32).tofile(out_path)


def l2_norm(x):
    return x / np.linalg.norm(x, axis=1, keepdims=True)


def plda(folder, embeddings_path, rho_path, psi_path):
    from scipy.linalg import eigh
    t = np.load(os.path.join(folder, "xvec_transform.npz"))
    mean1, mean2, lda = t["mean1"].astype(np.float64), t["mean2"].astype(np.float64), t["lda"].astype(np.float64)
    p = np.load(os.path.join(folder, "plda.npz"))
    mu, tr, psi = p["mu"], p["tr"], p["psi"]
    w = np.linalg.inv(tr.T.dot(tr))
    b = np.linalg.inv((tr.T / psi).dot(tr))
    values, vectors = eigh(b, w)
    values, vectors = values[::-1], vectors[:, ::-1]
    # The same sign convention as the package: each eigenvector's largest entry positive.
    signs = np.sign(vectors[np.argmax(np.abs(vectors), axis=0), np.arange(vectors.shape[1])])
    vectors = vectors * signs
    x = np.fromfile(embeddings_path, dtype=np.float32).astype(np.float64).reshape(-1, lda.shape[0])
    y = np.sqrt(lda.shape[1]) * l2_norm(lda.T.dot((np.sqrt(lda.shape[0]) * l2_norm(x - mean1)).T).T - mean2)
    rho = (y - mu).dot(vectors)[:, :lda.shape[1]]
    rho.astype(np.float32).tofile(rho_path)
    values[:lda.shape[1]].astype(np.float32).tofile(psi_path)


def main(arguments):
    {"logmel": logmel, "fbank": fbank, "plda": plda}[arguments[0]](*arguments[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
