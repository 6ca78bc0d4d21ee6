"""numpy twin of a Chatterbox synthesis on the stand-in graphs of make_chatterbox_pack.py: the
graphs' arithmetic, the sampling stages, the alignment analyser, SplitMix64 and the flow and
vocoder noise, written independently of the engine.

usage: chatterbox_twin.py REQUEST.json OUT_PREFIX
REQUEST: {"kind": "multilingual"|"nano", "ids": [...], "cond_rows": C, "prompt_tokens": P, "seed": S,
          "settings": {...}, "eos_at": E, "bucket": B, "frames": M}
Writes OUT_PREFIX.json ({"steps", "tokens"}) and OUT_PREFIX.f32 (the samples).
"""
import json
import sys

import numpy as np

sys.path.insert(0, __import__("os").path.dirname(__file__))
import make_chatterbox_pack as pack  # noqa: E402

F = np.float32
GAMMA = np.uint64(0x9E3779B97F4A7C15)
PI = F(3.1415925)


class SplitMix:
    def __init__(self, seed):
        self.seed = np.uint64(seed)
        self.count = 0

    def block(self, n):
        steps = np.arange(self.count + 1, self.count + n + 1, dtype=np.uint64)
        self.count += n
        with np.errstate(over="ignore"):
            z = self.seed + steps * GAMMA
            z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
            z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))

    def uniforms(self, n):
        return (self.block(n) >> np.uint64(11)).astype(np.float64) * 2.0 ** -53

    def gaussians(self, n):
        u = self.uniforms(2 * n)
        u1, u2 = u[0::2], u[1::2]
        u1 = np.where(u1 <= 1e-12, 1e-12, u1)
        return (np.cos(6.283185307179586 * u2) * np.sqrt(-2.0 * np.log(u1))).astype(F)


def seq_sum(values):
    return np.cumsum(values, dtype=F)[-1] if len(values) else F(0)


def walk(weights, u):
    last = 0
    for i in np.nonzero(weights > 0)[0]:
        u = F(u - weights[i])
        last = int(i)
        if u <= 0:
            return last
    return last


def sample_multilingual(logits, generated, s, rng):
    logits = logits.astype(F).copy()
    rep, temp, minp, topp = F(s["repetitionPenalty"]), F(s["temperature"]), F(s["minP"]), F(s["topP"])
    if rep != F(1):
        for i in set(generated):
            x = logits[i]
            logits[i] = x * rep if x < 0 else x / rep
    if temp != F(1):
        t = F(1e-6) if temp <= F(1e-6) else temp
        logits = logits * (F(1) / t)
    m = logits.max()
    p = np.exp(logits - m).astype(F)
    p = p / seq_sum(p)
    if minp > 0:
        cut = minp * p.max()
        p = np.where(p < cut, F(0), p).astype(F)
        p = p / seq_sum(p)
    if topp < F(1):
        order = np.argsort(-p, kind="stable")
        running = F(0)
        stop = len(order) - 1
        for index, i in enumerate(order):
            running = F(running + p[i])
            if running >= topp:
                stop = index
                break
        p[order[stop + 1:]] = 0
        p = p / running
    u = F(rng.uniforms(1)[0])
    return walk(p, u)


def weights_of(logits):
    m = logits.max()
    w = np.where(logits > -np.inf, np.exp(logits - m), 0).astype(F)
    return w, seq_sum(w)


def sample_nano(logits, generated, s, rng):
    logits = logits.astype(F).copy()
    temp, top_k, topp, rep = F(s["temperature"]), int(s["topK"]), F(s["topP"]), F(s["repetitionPenalty"])
    if temp > 0 and temp != F(1):
        logits = logits * (F(1) / temp)
    if 1 <= top_k < len(logits):
        threshold = np.sort(logits)[::-1][top_k - 1]
        logits[logits < threshold] = -np.inf
    if topp < F(1):
        w, total = weights_of(logits)
        order = np.argsort(-w, kind="stable")
        c = F(0)
        for index, i in enumerate(order):
            c = F(c + w[i] / total)
            if c >= topp:
                logits[order[index + 1:]] = -np.inf
                break
    if rep != F(1):
        for i in set(generated):
            x = logits[i]
            if np.isfinite(x):
                logits[i] = x * rep if x < 0 else x / rep
    w, total = weights_of(logits)
    u = F(rng.uniforms(1)[0])
    return walk(w, F(total * u))


class Analyzer:
    def __init__(self, start, end):
        self.start, self.end = start, end
        self.rows, self.frame, self.position, self.complete, self.completed_at, self.history = [], 0, 0, False, None, []

    def step(self, logits, rows, token):
        s = self.end - self.start
        for row in rows:
            cut = np.zeros(s, dtype=F)
            piece = row[self.start:min(len(row), self.end)]
            cut[:len(piece)] = piece
            cut[self.frame + 1:] = 0
            self.rows.append(cut)
        p = int(np.argmax(self.rows[-1])) if s > 0 else 0
        if -4 < p - self.position < 7:
            self.position = p
        self.complete = self.complete or self.position >= s - 3
        long_tail = repetition = False
        if self.complete:
            if self.completed_at is None:
                self.completed_at = len(self.rows)
            since = self.rows[self.completed_at:]
            sums = [F(0)] * 3
            total = F(0)
            for row in since:
                last = row[-3:]
                for i, v in enumerate(last):
                    sums[i] = F(sums[i] + v)
                if s > 5:
                    total = F(total + max(F(0), row[:s - 5].max()))
            long_tail = max(sums) >= 5
            repetition = total > 5
        self.history = (self.history + [token])[-8:]
        token_repetition = len(self.history) >= 3 and self.history[-1] == self.history[-2]
        if s > 5 and p < s - 3:
            logits[6562] = -32768
        if long_tail or repetition or token_repetition:
            logits[:] = -32768
            logits[6562] = 32768
        self.frame += 1


def flow_and_vocoder(tokens, prompt, bucket, frames, rng):
    total = len(prompt) + len(tokens)
    z = np.zeros((80, frames), dtype=F)
    z[:, :2 * total] = rng.gaussians(80 * 2 * total).reshape(80, 2 * total)
    padded = np.zeros(bucket, dtype=np.int64)
    padded[:total] = list(prompt) + list(tokens)
    mel = z + (np.repeat(padded, 2)[:frames].astype(F) * F(1.0 / 8192)).astype(F)
    mel_frames = 2 * len(tokens)
    start = 2 * len(prompt)
    vocoder_mel = np.zeros((80, frames), dtype=F)
    vocoder_mel[:, :mel_frames] = mel[:, start:start + mel_frames]
    u = rng.uniforms(8).astype(F)
    phases = np.concatenate([[F(0)], (u + u) * PI - PI]).astype(F)
    noise = rng.gaussians(9 * frames * 480).reshape(9, frames * 480)
    audio = (np.repeat(vocoder_mel[0], 480) + noise[0] * F(0.125)).astype(F) + phases[1] * F(0.0625)
    audio = audio.astype(F)[:mel_frames * 480]
    audio[:480] = 0
    i = np.arange(480, dtype=F)
    factor = ((np.cos(i * PI / F(-479) + PI) + F(1)) * F(0.5)).astype(F)
    end = min(len(audio), 960)
    audio[480:end] *= factor[:end - 480]
    return audio


def multilingual(request):
    sizes = pack.MULTILINGUAL
    hidden = sizes["hidden"]
    ids, c, settings = request["ids"], request["cond_rows"], request["settings"]
    text_ids = [255] + ids + [0]
    n = len(text_ids)
    length = c + n + 2
    te, tp = pack.text_emb(sizes["text_rows"], hidden), pack.text_pos(256, hidden)
    se, sp = pack.speech_emb(8194, hidden), pack.speech_pos(1024, hidden)
    k_text = n - 2
    s0 = F(te[text_ids[k_text], 0] + tp[k_text, 0])
    s1 = tp[k_text, 0]
    base, rmp = pack.base_logits(8194, 3), pack.ramp(8194, 7)
    logits = np.concatenate([base + s0 * rmp, base + s1 * rmp]).astype(F)
    prefill_row = np.zeros(length, dtype=F)
    prefill_row[c] = F(1)
    rows = [prefill_row, prefill_row]
    kv_k0 = np.float16(pack.kv_pattern(1, 1024, "k")[0, length - 1])
    fixed = np.float16(pack.kv_pattern(30, 1024, "v")[29, 5]).astype(F)
    base2, ramp2 = pack.base_logits(8194, 11), pack.ramp(8194, 5)
    rng = SplitMix(request["seed"])
    analyzer = Analyzer(c, c + n)
    cfg = F(settings["cfgWeight"])
    budget = min(1024 - 1 - length, 1000)
    generated, speech, last_written = [6561], [], kv_k0
    k = 0
    while True:
        guided = (logits[:8194] + cfg * (logits[:8194] - logits[8194:])).astype(F)
        analyzer.step(guided, rows, generated[-1])
        token = sample_multilingual(guided, generated, settings, rng)
        generated.append(token)
        if token == 6562:
            steps = k + 1
            break
        if token <= 6560:
            speech.append(token)
        x = F(se[token, 0] + sp[k + 1, 0])
        r = F(F(x + F(last_written)) + fixed)
        logits = np.concatenate([(base2 + (r * F(1)) * ramp2).astype(np.float16),
                                 (base2 + (r * F(0.5)) * ramp2).astype(np.float16)]).astype(F)
        last_written = np.float16(x)
        column = min(c + (k + 1) // 2, length - 3)
        row = np.zeros(length + k + 1, dtype=F)
        row[column] = F(1)
        rows = [row]
        if k + 1 == budget:
            steps = budget
            break
        k += 1
    prompt = pack.voice(request["prompt_tokens"], c, hidden)["prompt_token"]
    samples = flow_and_vocoder(speech, prompt, 500, 1000, rng) if speech else np.zeros(0, dtype=F)
    return steps, speech, samples


def nano(request):
    sizes = pack.NANO
    hidden = sizes["hidden"]
    ids, c, settings = request["ids"], request["cond_rows"], request["settings"]
    length = c + len(ids) + 1
    te, se = pack.text_emb(sizes["text_rows"], hidden), pack.speech_emb(6563, hidden)
    s = F(te[ids[-1], 0]) if ids else F(0.125)
    base, rmp = pack.base_logits(6563, 3), pack.ramp(6563, 7)
    logits = (base + s * rmp).astype(F)
    kv_k0 = np.float16(pack.kv_pattern(1, 1536, "k")[0, length - 1])
    fixed = np.float16(pack.kv_pattern(12, 1536, "v")[11, 5]).astype(F)
    base2, ramp2 = pack.base_logits(6563, 11), pack.ramp(6563, 5)
    rng = SplitMix(request["seed"])
    max_steps = min(1535 - length, 1000)
    prompt = pack.voice(request["prompt_tokens"], c, hidden)["prompt_token"]
    bucket = request["bucket"]
    budget = max(bucket - len(prompt) - 3, 0)
    every, speech, last_written, k = [], [], kv_k0, 0
    while True:
        history = every if every else [6561]
        token = sample_nano(logits, history, settings, rng)
        every.append(token)
        if token == 6562:
            steps = k + 1
            break
        if token <= 6560:
            speech.append(token)
            if len(speech) > budget:
                return "generationTooLong", speech, None
        x = se[token, 0]
        r = F(F(x + F(last_written)) + fixed)
        logits = (base2 + r * ramp2).astype(F)
        eos = F(F(F(length + k) - F(request["eos_at"])) * F(8))
        logits[6562] = F(logits[6562] + eos)
        last_written = np.float16(x)
        if k + 1 == max_steps:
            steps = max_steps
            break
        k += 1
    speech = speech + [4299] * 3
    return steps, speech, flow_and_vocoder(speech, prompt, bucket, request["frames"], rng)


def main(request_path, out_prefix):
    with open(request_path, encoding="utf-8") as source:
        request = json.load(source)
    steps, tokens, samples = (multilingual if request["kind"] == "multilingual" else nano)(request)
    with open(out_prefix + ".json", "w", encoding="utf-8") as out:
        json.dump({"steps": steps if isinstance(steps, int) else -1, "tokens": [int(t) for t in tokens]}, out)
    if samples is not None:
        samples.astype("<f4").tofile(out_prefix + ".f32")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
