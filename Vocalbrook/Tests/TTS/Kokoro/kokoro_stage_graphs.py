"""Tiny graphs honouring the seven Kokoro stage contracts, and a numpy twin of the chain.

usage:
  kokoro_stage_graphs.py write OUT_DIR [--size test|bench]
      the seven compiled model folders, the pinned variants under OUT_DIR/variants, and the
      one-graph export "Kokoro.mlmodelc" under OUT_DIR/single
  kokoro_stage_graphs.py twin REQUEST_JSON [--size test|bench]
      prints {"durations": [...], "samples": [...]} for {"ids", "style_s", "style_timbre", "speed"}

Every value that the synthesizer turns into 16-bit floats is computed exactly in float32 (dyadic
constants, small sums), so the runtime and numpy agree bit for bit before each cast and the casts
themselves are what the comparison checks. Graphs take float16 where the stage's input is 16-bit.
"""
import json
import os
import sys

import numpy as np

SIZES = {
    # C: text-encoder width, D: duration features, E: text features, K: source channels,
    # P: vocoder channels, H: samples per half-frame.
    "test": dict(C=8, D=6, E=5, K=3, P=4, H=4),
    "bench": dict(C=768, D=640, E=512, K=18, P=256, H=300),
}

f32 = np.float32
f16 = np.float16


def consts(z):
    C, D, E, K, P, H = (z[k] for k in "CDEKPH")
    return dict(
        cw=np.arange(C, dtype=f32) / f32(1024),
        dk=np.arange(D, dtype=f32) / f32(512),
        ek=(np.arange(E, dtype=f32) / f32(256)).reshape(E, 1),
        kw=(f32(1) + np.arange(K, dtype=f32) * f32(0.5)).reshape(K, 1),
        kb=(np.arange(K, dtype=f32) / f32(64)).reshape(K, 1),
        pw=(f32(16) - np.arange(P, dtype=f32) * f32(8) / f32(P)).reshape(P, 1),
        hw=(np.arange(1, H + 1, dtype=f32) / f32(H)),
    )


def values(array):
    return ", ".join(repr(float(v)) for v in np.asarray(array, dtype=np.float64).ravel())


def graphs(z):
    c = consts(z)
    C, D, E, K, P, H = (z[k] for k in "CDEKPH")
    g = {}
    g["albert"] = (f"""
albert (int64[1,L] input_ids, int64[1,L] attention_mask) => (float[1,L,{C}] bert_dur)
<float[{C}] cw = {{{values(c['cw'])}}}, float[1] q = {{0.0625}}, float[1] r = {{0.25}}, int64[1] ax = {{2}}>
{{
    idf = Cast <to = 1> (input_ids)
    mf = Cast <to = 1> (attention_mask)
    a = Mul (idf, q)
    b = Mul (mf, r)
    s = Add (a, b)
    u = Unsqueeze (s, ax)
    bert_dur = Add (u, cw)
}}
""", {"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
                 {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]}],
      "outputs": [{"name": "bert_dur"}]})

    post_signature = (f"float16[1,L,{C}] bert_dur, int64[1,L] input_ids, float16[1,128] style_s, "
                      "float16[1] speed, int64[1,L] attention_mask")
    post_body = f"""
    b = Cast <to = 1> (bert_dur)
    st = Cast <to = 1> (style_s)
    S = ReduceSum <keepdims = 0> (st)
    sp = Cast <to = 1> (speed)
    idf = Cast <to = 1> (input_ids)
    mf = Cast <to = 1> (attention_mask)
    b0 = Gather <axis = 2> (b, i0)
    bl = Gather <axis = 2> (b, il)
    t1 = Mul (b0, four)
    t2 = Sub (t1, mf)
    t3 = Mul (S, p10)
    t4 = Add (t2, t3)
    t5 = Sub (bl, b0)
    t6 = Mul (t5, sixteenth)
    t7 = Add (t4, t6)
    t8 = Mul (idf, p12)
    t9 = Add (t7, t8)
    raw = Div (t9, sp)
    ub = Unsqueeze (b0, ax2)
    d1 = Add (ub, dk)
    s12 = Mul (S, p12)
    d = Add (d1, s12)
    h0 = Mul (b0, half)
    h1 = Mul (idf, p7)
    h2 = Mul (mf, eighth)
    h3 = Add (h0, h1)
    h4 = Add (h3, h2)
    h5 = Unsqueeze (h4, ax1)
    t_en = Add (h5, ek)
"""
    post_consts = (f"int64 i0 = {{0}}, int64 il = {{{C - 1}}}, float[1] four = {{4.0}}, "
                   f"float[1] p10 = {{{2.0 ** -10!r}}}, float[1] sixteenth = {{0.0625}}, "
                   f"float[1] p12 = {{{2.0 ** -12!r}}}, float[1] p7 = {{{2.0 ** -7!r}}}, float[1] half = {{0.5}}, "
                   f"float[1] eighth = {{0.125}}, int64[1] ax1 = {{1}}, int64[1] ax2 = {{2}}, "
                   f"float[{D}] dk = {{{values(c['dk'])}}}, float[{E},1] ek = {{{values(c['ek'])}}}")
    post_description = {
        "inputs": [{"name": "bert_dur", "dataType": "float16", "shape": [1, -1, C]},
                   {"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
                   {"name": "style_s", "dataType": "float16", "shape": [1, 128]},
                   {"name": "speed", "dataType": "float16", "shape": [1]},
                   {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]}],
        "outputs": [{"name": "duration"}, {"name": "d"}, {"name": "t_en"}]}
    g["postAlbert"] = (f"""
post_albert ({post_signature}) => (float[1,L] duration, float[1,L,{D}] d, float[1,{E},L] t_en)
<{post_consts}>
{{{post_body}    duration = Identity (raw)
}}
""", post_description)

    def fixed_post(durations):
        n = len(durations)
        # The text syntax has no NaN: NaN entries come from 0 / 0 where `pick` is set.
        text = ", ".join("0.0" if np.isnan(v) else repr(float(v)) for v in durations)
        pick = ", ".join("1" if np.isnan(v) else "0" for v in durations)
        return (f"""
post_albert_fixed ({post_signature}) => (float[1,{n}] duration, float[1,L,{D}] d, float[1,{E},L] t_en)
<{post_consts}, float[1,{n}] fixed = {{{text}}}, bool[1,{n}] pick = {{{pick}}}, float[1] zero = {{0.0}}>
{{{post_body}    nan = Div (zero, zero)
    duration = Where (pick, nan, fixed)
}}
""", post_description)

    g["alignment"] = (f"""
alignment (int64[1,N] pred_dur, float16[1,N,{D}] d, float16[1,{E},N] t_en) => (float[1,{D},T] en, float[1,{E},T] asr)
<int64 zero = {{0}}, int64 one = {{1}}, int64 ax = {{1}}>
{{
    ends = CumSum (pred_dur, ax)
    starts = Sub (ends, pred_dur)
    total = ReduceSum <keepdims = 0> (pred_dur)
    frames = Range (zero, total, one)
    sT = Transpose <perm = [1, 0]> (starts)
    eT = Transpose <perm = [1, 0]> (ends)
    ge = GreaterOrEqual (frames, sT)
    lt = Less (frames, eT)
    both = And (ge, lt)
    aln = Cast <to = 1> (both)
    df = Cast <to = 1> (d)
    dT = Transpose <perm = [0, 2, 1]> (df)
    en = MatMul (dT, aln)
    tf = Cast <to = 1> (t_en)
    asr = MatMul (tf, aln)
}}
""", {"inputs": [{"name": "pred_dur", "dataType": "int32", "shape": [1, -1]},
                 {"name": "d", "dataType": "float16", "shape": [1, -1, D]},
                 {"name": "t_en", "dataType": "float16", "shape": [1, E, -1]}],
      "outputs": [{"name": "en"}, {"name": "asr"}]})

    g["prosody"] = (f"""
prosody (float16[1,{D},T] en, float16[1,128] style_s) => (float[1,F] F0, float[1,F] N)
<int64[1] ax = {{1}}, float[1] p6 = {{{2.0 ** -6!r}}}, float[1] p10 = {{{2.0 ** -10!r}}}, float[1] half = {{0.5}},
 float[1] eighth = {{0.125}}, float[1] quarter = {{0.25}}, float[1] sixteenth = {{0.0625}}>
{{
    ef = Cast <to = 1> (en)
    f = ReduceSum <keepdims = 0> (ef, ax)
    g = Mul (f, p6)
    st = Cast <to = 1> (style_s)
    S = ReduceSum <keepdims = 0> (st)
    s10 = Mul (S, p10)
    h = Add (g, s10)
    h2 = Mul (h, half)
    h3 = Add (h2, eighth)
    F0 = Concat <axis = 1> (h, h3)
    n1 = Mul (h, quarter)
    n2 = Sub (sixteenth, h)
    N = Concat <axis = 1> (n1, n2)
}}
""", {"inputs": [{"name": "en", "dataType": "float16", "shape": [1, D, -1]},
                 {"name": "style_s", "dataType": "float16", "shape": [1, 128]}],
      "outputs": [{"name": "F0"}, {"name": "N"}]})

    g["noise"] = (f"""
noise (float[1,F] F0_curve, float[1,128] style_timbre) => (float[1,{K},F] x_source_0, float[1,{K},F] x_source_1)
<int64[1] ax = {{1}}, float[{K},1] kw = {{{values(c['kw'])}}}, float[{K},1] kb = {{{values(c['kb'])}}},
 float[1] p10 = {{0.0625}}, float[1] p9 = {{0.03125}}, float[1] quarter = {{0.25}}>
{{
    Tm = ReduceSum <keepdims = 0> (style_timbre)
    u = Unsqueeze (F0_curve, ax)
    a = Mul (u, kw)
    t10 = Mul (Tm, p10)
    x_source_0 = Add (a, t10)
    b = Mul (u, quarter)
    t9 = Mul (Tm, p9)
    c = Add (t9, kb)
    x_source_1 = Sub (b, c)
}}
""", {"inputs": [{"name": "F0_curve", "dataType": "float32", "shape": [1, -1]},
                 {"name": "style_timbre", "dataType": "float32", "shape": [1, 128]}],
      "outputs": [{"name": "x_source_0"}, {"name": "x_source_1"}]})

    g["vocoder"] = (f"""
vocoder (float16[1,{E},T] asr, float16[1,F] F0_curve, float16[1,F] N_pred, float16[1,{K},F] x_source_0,
         float16[1,{K},F] x_source_1, float16[1,128] style_timbre) => (float[1,{P},F] x_pre)
<int64[1] ax = {{1}}, float[1] half = {{0.5}}, float[1] quarter = {{0.25}}, float[1] p3 = {{0.125}},
 float[1] p4 = {{0.0625}}, float[1] p5 = {{0.03125}}, float[1] p10 = {{{2.0 ** -10!r}}},
 float[{P},1] pw = {{{values(c['pw'])}}}>
{{
    af = Cast <to = 1> (asr)
    a = ReduceSum <keepdims = 0> (af, ax)
    ah = Mul (a, half)
    a2 = Concat <axis = 1> (a, ah)
    b1 = Mul (a2, p5)
    ff = Cast <to = 1> (F0_curve)
    b2 = Mul (ff, half)
    nf = Cast <to = 1> (N_pred)
    b3 = Mul (nf, quarter)
    x0 = Cast <to = 1> (x_source_0)
    s0 = ReduceSum <keepdims = 0> (x0, ax)
    b4 = Mul (s0, p3)
    x1 = Cast <to = 1> (x_source_1)
    s1 = ReduceSum <keepdims = 0> (x1, ax)
    b5 = Mul (s1, p4)
    tf = Cast <to = 1> (style_timbre)
    Tm = ReduceSum <keepdims = 0> (tf)
    b6 = Mul (Tm, p10)
    c1 = Add (b1, b2)
    c2 = Add (c1, b3)
    c3 = Add (c2, b4)
    c4 = Add (c3, b5)
    base = Add (c4, b6)
    u = Unsqueeze (base, ax)
    x_pre = Mul (u, pw)
}}
""", {"inputs": [{"name": "asr", "dataType": "float16", "shape": [1, E, -1]},
                 {"name": "F0_curve", "dataType": "float16", "shape": [1, -1]},
                 {"name": "N_pred", "dataType": "float16", "shape": [1, -1]},
                 {"name": "x_source_0", "dataType": "float16", "shape": [1, K, -1]},
                 {"name": "x_source_1", "dataType": "float16", "shape": [1, K, -1]},
                 {"name": "style_timbre", "dataType": "float16", "shape": [1, 128]}],
      "outputs": [{"name": "x_pre"}]})

    def tail(output_name):
        return (f"""
tail (float[1,{P},F] x_pre) => (float[1,S] {output_name})
<int64[1] ax = {{1}}, int64[1] ax2 = {{2}}, float[{H}] hw = {{{values(c['hw'])}}}, int64[2] flat = {{1, -1}}>
{{
    s = ReduceSum <keepdims = 0> (x_pre, ax)
    t = Sin (s)
    u = Unsqueeze (t, ax2)
    v = Mul (u, hw)
    {output_name} = Reshape (v, flat)
}}
""", {"inputs": [{"name": "x_pre", "dataType": "float32", "shape": [1, P, -1]}],
      "outputs": [{"name": output_name}]})

    g["tail"] = tail("audio")
    variants = {
        "postAlbert_cap": fixed_post([0.4, 2.5, 1e9]),
        "postAlbert_2000": fixed_post([0.4, 1998.2, -5.0]),
        "postAlbert_nan": fixed_post([1.0, float("nan"), 2.0]),
        "tail_no_audio": tail("samples"),
    }
    single = ("""
kokoro (int64[1,L] input_ids, float[1,256] style, float[1] speed) => (float[1,W] waveform)
{
    idf = Cast <to = 1> (input_ids)
    scaled = Mul (idf, speed)
    waveform = Concat <axis = 1> (scaled, style)
}
""", {"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
                 {"name": "style", "dataType": "float32", "shape": [1, 256]},
                 {"name": "speed", "dataType": "float32", "shape": [1]}],
      "outputs": [{"name": "waveform"}]})
    return g, variants, single


BUNDLES = {
    "albert": "KokoroAlbert.mlmodelc",
    "postAlbert": "KokoroPostAlbert.mlmodelc",
    "alignment": "KokoroAlignment.mlmodelc",
    "prosody": "KokoroProsody.mlmodelc",
    "noise": "KokoroNoise_v2.mlmodelc",
    "vocoder": "KokoroVocoder.mlmodelc",
    "tail": "KokoroTail_v2.mlmodelc",
}


def save(folder, text, description):
    import onnx
    import onnx.checker
    import onnx.parser
    model = onnx.parser.parse_model('<ir_version: 8, opset_import: ["" : 17]>\n' + text)
    for node in model.graph.node:
        if not node.name:
            node.name = node.output[0]
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out)


def write(out_dir, z):
    stages, variants, single = graphs(z)
    for name, (text, description) in stages.items():
        save(os.path.join(out_dir, BUNDLES[name]), text, description)
    for name, (text, description) in variants.items():
        save(os.path.join(out_dir, "variants", name + ".mlmodelc"), text, description)
    save(os.path.join(out_dir, "single", "Kokoro.mlmodelc"), *single)
    with open(os.path.join(out_dir, "stamp"), "w", encoding="utf-8") as stamp:
        stamp.write("ok\n")


# ---- the twin: the same arithmetic in numpy, float32, with the synthesizer's 16-bit casts ----

def half(x):
    return np.asarray(x, dtype=f32).astype(f16).astype(f32)


def frames_of(raw):
    raw = np.asarray(raw, dtype=np.float64)
    rounded = np.sign(raw) * np.floor(np.abs(raw) + 0.5)
    return np.clip(rounded, 1, 2000).astype(np.int64)


def stage_albert(c, ids, mask):
    s = ids.astype(f32) * f32(0.0625) + mask.astype(f32) * f32(0.25)
    return {"bert_dur": s[:, :, None] + c["cw"]}


def stage_post(c, bert16, ids, style_s16, speed16, mask):
    S = np.sum(style_s16, dtype=f32)
    idf, mf = ids.astype(f32), mask.astype(f32)
    b0, bl = bert16[:, :, 0], bert16[:, :, -1]
    t4 = (b0 * f32(4) - mf) + S * f32(2.0 ** -10)
    t9 = (t4 + (bl - b0) * f32(0.0625)) + idf * f32(2.0 ** -12)
    raw = t9 / speed16[0]
    d = (b0[:, :, None] + c["dk"]) + S * f32(2.0 ** -12)
    h4 = (b0 * f32(0.5) + idf * f32(2.0 ** -7)) + mf * f32(0.125)
    return {"duration": raw, "d": d, "t_en": h4[:, None, :] + c["ek"]}


def stage_alignment(c, pred_dur, d16, t_en16):
    ends = np.cumsum(pred_dur[0])
    starts = ends - pred_dur[0]
    frames = np.arange(int(ends[-1]) if len(ends) else 0)
    aln = ((frames[None, :] >= starts[:, None]) & (frames[None, :] < ends[:, None])).astype(f32)
    return {"en": np.transpose(d16, (0, 2, 1)) @ aln, "asr": t_en16 @ aln}


def stage_prosody(c, en16, style_s16):
    h = np.sum(en16, axis=1, dtype=f32) * f32(2.0 ** -6) + np.sum(style_s16, dtype=f32) * f32(2.0 ** -10)
    F0 = np.concatenate([h, h * f32(0.5) + f32(0.125)], axis=1)
    N = np.concatenate([h * f32(0.25), f32(0.0625) - h], axis=1)
    return {"F0": F0, "N": N}


def stage_noise(c, f0_32, timbre32):
    Tm = np.sum(timbre32, dtype=f32)
    u = f0_32[:, None, :]
    return {"x_source_0": u * c["kw"] + Tm * f32(0.0625),
            "x_source_1": u * f32(0.25) - (Tm * f32(0.03125) + c["kb"])}


def stage_vocoder(c, asr16, f0_16, n16, xs0_16, xs1_16, timbre16):
    a = np.sum(asr16, axis=1, dtype=f32)
    a2 = np.concatenate([a, a * f32(0.5)], axis=1)
    base = (a2 * f32(2.0 ** -5) + f0_16 * f32(0.5)) + n16 * f32(0.25)
    base = base + np.sum(xs0_16, axis=1, dtype=f32) * f32(0.125)
    base = base + np.sum(xs1_16, axis=1, dtype=f32) * f32(0.0625)
    base = base + np.sum(timbre16, dtype=f32) * f32(2.0 ** -10)
    return {"x_pre": base[:, None, :] * c["pw"]}


def stage_tail(c, x_pre):
    t = np.sin(np.sum(x_pre, axis=1, dtype=f32)).astype(f32)
    return {"audio": (t[:, :, None] * c["hw"]).reshape(1, -1)}


def chain(z, ids, style_s, style_timbre, speed):
    c = consts(z)
    ids = np.asarray(ids, dtype=np.int64)[None, :]
    mask = np.ones_like(ids)
    style_s16 = half(style_s)[None, :]
    timbre32 = np.asarray(style_timbre, dtype=f32)[None, :]
    timbre16 = half(style_timbre)[None, :]
    speed16 = half([speed])
    bert = half(stage_albert(c, ids, mask)["bert_dur"])
    post = stage_post(c, bert, ids, style_s16, speed16, mask)
    durations = frames_of(post["duration"][0])
    if durations.sum() > 2000:
        raise ValueError("over the frame cap")
    aligned = stage_alignment(c, durations[None, :], half(post["d"]), half(post["t_en"]))
    prosody = stage_prosody(c, half(aligned["en"]), style_s16)
    noise = stage_noise(c, prosody["F0"].astype(f32), timbre32)
    voc = stage_vocoder(c, half(aligned["asr"]), half(prosody["F0"]), half(prosody["N"]),
                        half(noise["x_source_0"]), half(noise["x_source_1"]), timbre16)
    audio = stage_tail(c, voc["x_pre"].astype(f32))["audio"]
    return durations, audio[0]


def self_check(z):
    """Moving any one input of a stage moves its outputs."""
    c = consts(z)
    rng = np.random.default_rng(7)
    L, C, D, E, K, T = 4, z["C"], z["D"], z["E"], z["K"], 6
    ids = rng.integers(1, 20, (1, L))
    cases = {
        "albert": (stage_albert, [ids, np.ones((1, L), np.int64)]),
        "postAlbert": (stage_post, [rng.random((1, L, C), f32), ids, rng.random((1, 128), f32),
                                    np.array([1.0], f32), np.ones((1, L), np.int64)]),
        "alignment": (stage_alignment, [np.array([[1, 2, 1, 2]]), rng.random((1, L, D), f32),
                                        rng.random((1, E, L), f32)]),
        "prosody": (stage_prosody, [rng.random((1, D, T), f32), rng.random((1, 128), f32)]),
        "noise": (stage_noise, [rng.random((1, 2 * T), f32), rng.random((1, 128), f32)]),
        "vocoder": (stage_vocoder, [rng.random((1, E, T), f32), rng.random((1, 2 * T), f32),
                                    rng.random((1, 2 * T), f32), rng.random((1, K, 2 * T), f32),
                                    rng.random((1, K, 2 * T), f32), rng.random((1, 128), f32)]),
        "tail": (stage_tail, [rng.random((1, z["P"], 2 * T), f32)]),
    }
    for name, (fn, inputs) in cases.items():
        base = fn(c, *inputs)
        for i in range(len(inputs)):
            moved = [x.copy() for x in inputs]
            moved[i] = moved[i] + (1 if moved[i].dtype.kind == "i" else f32(0.5))
            if name == "alignment" and i == 0:
                moved[i] = np.array([[2, 1, 2, 1]])
            after = fn(c, *moved)
            if all(base[k].shape == after[k].shape and np.array_equal(base[k], after[k]) for k in base):
                raise AssertionError(f"{name}: the outputs ignore input {i}")


def main(arguments):
    size = "test"
    if "--size" in arguments:
        index = arguments.index("--size")
        size = arguments[index + 1]
        del arguments[index:index + 2]
    z = SIZES[size]
    if arguments[0] == "write":
        self_check(z)
        write(arguments[1], z)
    elif arguments[0] == "twin":
        with open(arguments[1], encoding="utf-8") as request_file:
            request = json.load(request_file)
        durations, samples = chain(z, request["ids"], request["style_s"], request["style_timbre"], request["speed"])
        print(json.dumps({"durations": [int(v) for v in durations], "samples": [float(v) for v in samples]}))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
