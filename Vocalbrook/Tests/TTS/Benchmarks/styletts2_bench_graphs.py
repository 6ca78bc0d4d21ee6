"""Stand-ins for the eight StyleTTS2 stages at the published widths, for bench_styletts2_supertonic_inflect.

usage: styletts2_bench_graphs.py OUT_DIR
    writes the compiled model folders of the default models and the 256-token bucket under
    OUT_DIR/styletts2. Widths: text 512, BERT 768, d_en 512, duration features 640 with 50 logit
    channels (biased to about four frames a token), style 256, decoder 512 channels, 300 samples a
    frame. Weights are seeded random; each stage does the matrix work of its width.
"""
import json
import os
import sys

import numpy as np
import onnx
import onnx.checker
import onnx.numpy_helper
import onnx.parser

rng = np.random.default_rng(7)


def weights(*shape, scale=None):
    scale = scale if scale is not None else 1.0 / np.sqrt(shape[0])
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def save(folder, text, tensors, description):
    model = onnx.parser.parse_model('<ir_version: 8, opset_import: ["" : 17]>\n' + text)
    for name, value in tensors.items():
        model.graph.initializer.append(onnx.numpy_helper.from_array(value, name))
    for node in model.graph.node:
        if not node.name:
            node.name = node.output[0]
    onnx.checker.check_model(model)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out)


def io(inputs, outputs):
    return {"inputs": [{"name": n, "dataType": t, "shape": s} for n, t, s in inputs],
            "outputs": [{"name": n} for n in outputs]}


C = dict(ax1=np.array([1], np.int64), ax2=np.array([2], np.int64), flat=np.array([1, -1], np.int64),
         flat3=np.array([1, 1, -1], np.int64))


def write(out):
    d = os.path.join(out, "styletts2")
    save(os.path.join(d, "text_encoder_fp16.mlmodelc"), """
text_encoder (int64[1,N] tokens, int64[1] input_lengths, float[1,N] text_mask) => (float[1,512,N] t_en) {
    e = Gather <axis = 0> (emb, tokens)
    h1 = MatMul (e, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    h3 = MatMul (r2, w3)
    t_en = Transpose <perm = [0, 2, 1]> (h3)
}
""", dict(emb=weights(178, 512, scale=1.0), w1=weights(512, 512), w2=weights(512, 512), w3=weights(512, 512)),
        io([("tokens", "int32", [1, -1]), ("input_lengths", "int32", [1]), ("text_mask", "float32", [1, -1])],
           ["t_en"]))

    bert_text = """
bert (int64[1,T] tokens, int64[1,T] attention_mask) => (float[1,512,T] d_en, float[1,T,768] bert_dur) {
    e = Gather <axis = 0> (emb, tokens)
    mf = Cast <to = 1> (attention_mask)
    m = Unsqueeze (mf, ax2)
    x0 = Mul (e, m)
    h1 = MatMul (x0, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    h3 = MatMul (r2, w3)
    r3 = Relu (h3)
    bert_dur = MatMul (r3, w4)
    p = MatMul (bert_dur, w5)
    d_en = Transpose <perm = [0, 2, 1]> (p)
}
"""
    bert_tensors = dict(emb=weights(178, 768, scale=1.0), w1=weights(768, 768), w2=weights(768, 768),
                        w3=weights(768, 768), w4=weights(768, 768), w5=weights(768, 512), ax2=C["ax2"])
    sampler_text = """
sampler (float[1,1,256] noise_init, float[4,1,1,256] noises_aux, float[1,T,768] embedding, float[1,256] features)
    => (float[1,256] s_pred) {
    em = ReduceMean <axes = [1], keepdims = 0> (embedding)
    h = MatMul (em, we)
    ni = Reshape (noise_init, flat)
    na = ReduceSum <keepdims = 0> (noises_aux, ax0)
    nr = Reshape (na, flat)
    x0 = Add (ni, nr)
    c = Add (h, features)
    y1 = MatMul (x0, ws1)
    z1 = Add (y1, c)
    x1 = Tanh (z1)
    y2 = MatMul (x1, ws2)
    z2 = Add (y2, c)
    x2 = Tanh (z2)
    y3 = MatMul (x2, ws3)
    z3 = Add (y3, c)
    x3 = Tanh (z3)
    y4 = MatMul (x3, ws4)
    z4 = Add (y4, c)
    s_pred = Tanh (z4)
}
"""
    sampler_tensors = dict(we=weights(768, 256), ws1=weights(256, 256), ws2=weights(256, 256), ws3=weights(256, 256),
                           ws4=weights(256, 256), flat=np.array([1, 256], np.int64), ax0=np.array([0], np.int64))
    for t, suffix in ((57, ""), (256, "_t256")):
        save(os.path.join(d, f"bert_fp16{suffix}.mlmodelc"), bert_text, bert_tensors,
             io([("tokens", "int32", [1, t]), ("attention_mask", "int32", [1, t])], ["d_en", "bert_dur"]))
        save(os.path.join(d, f"fused_diffusion_sampler_fp16{suffix}.mlmodelc"), sampler_text, sampler_tensors,
             io([("noise_init", "float32", [1, 1, 256]), ("noises_aux", "float32", [4, 1, 1, 256]),
                 ("embedding", "float32", [1, t, 768]), ("features", "float32", [1, 256])], ["s_pred"]))

    save(os.path.join(d, "ref_encoder_fp16.mlmodelc"), """
ref_encoder (float[1,1,80,R] mel) => (float[1,256] ref_s) {
    m = Reshape (mel, shp)
    t = Transpose <perm = [1, 0]> (m)
    h1 = MatMul (t, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    h3 = MatMul (r2, w3)
    ref_s = ReduceMean <axes = [0], keepdims = 1> (h3)
}
""", dict(shp=np.array([80, -1], np.int64), w1=weights(80, 512), w2=weights(512, 512), w3=weights(512, 256)),
        io([("mel", "float32", [1, 1, 80, -1])], ["ref_s"]))

    save(os.path.join(d, "duration_predictor_fp16.mlmodelc"), """
duration_predictor (float[1,512,N] d_en, float[1,128] s, float[1,N] text_mask) => (float[1,N,50] logits, float[1,N,640] d) {
    x = Transpose <perm = [0, 2, 1]> (d_en)
    h1 = MatMul (x, w1)
    st = MatMul (s, ws)
    h2 = Add (h1, st)
    r = Relu (h2)
    h3 = MatMul (r, w2)
    d = Relu (h3)
    l0 = MatMul (d, w3)
    logits = Add (l0, bias)
}
""", dict(w1=weights(512, 640), ws=weights(128, 640), w2=weights(640, 640), w3=weights(640, 50, scale=0.002),
          bias=np.full(50, -2.5, np.float32)),
        io([("d_en", "float32", [1, 512, -1]), ("s", "float32", [1, 128]), ("text_mask", "float32", [1, -1])],
           ["logits", "d"]))

    save(os.path.join(d, "fused_f0n_har_source.mlmodelc"), """
f0n (float[1,640,F] en, float[1,128] s) => (float[1,1,H] har_source, float[1,L] N_pred, float[1,L] F0_pred) {
    x = Transpose <perm = [0, 2, 1]> (en)
    h1 = MatMul (x, w1)
    st = MatMul (s, ws)
    h2 = Add (h1, st)
    r = Relu (h2)
    o = MatMul (r, w2)
    f = Transpose <perm = [0, 2, 1]> (o)
    fu = Concat <axis = 2> (f, f)
    f0r = Slice (fu, z1, o1, ax1)
    nr = Slice (fu, o1, t2, ax1)
    F0_pred = Reshape (f0r, flat)
    N_pred = Reshape (nr, flat)
    f0u = Unsqueeze (F0_pred, ax2)
    wave = Mul (f0u, ramp)
    sn = Sin (wave)
    har_source = Reshape (sn, flat3)
}
""", dict(w1=weights(640, 256), ws=weights(128, 256), w2=weights(256, 2), z1=np.array([0], np.int64),
          o1=np.array([1], np.int64), t2=np.array([2], np.int64), ax1=C["ax1"], ax2=C["ax2"], flat=C["flat"],
          flat3=C["flat3"], ramp=np.linspace(0.01, 1.5, 150, dtype=np.float32)),
        io([("en", "float32", [1, 640, -1]), ("s", "float32", [1, 128])], ["har_source", "N_pred", "F0_pred"]))

    save(os.path.join(d, "decoder_pre_fp16.mlmodelc"), """
decoder_pre (float[1,512,F] asr, float[1,L] f0_pred, float[1,L] n_pred, float[1,128] ref) => (float[1,512,L] x_pre) {
    a = Transpose <perm = [0, 2, 1]> (asr)
    h1 = MatMul (a, w1)
    rs = MatMul (ref, wr)
    h2 = Add (h1, rs)
    r1 = Relu (h2)
    u = Unsqueeze (r1, ax2)
    c = Concat <axis = 2> (u, u)
    up = Reshape (c, shp)
    f = Unsqueeze (f0_pred, ax2)
    n = Unsqueeze (n_pred, ax2)
    fn = Concat <axis = 2> (f, n)
    fp = MatMul (fn, wf)
    x = Add (up, fp)
    h3 = MatMul (x, w2)
    r3 = Relu (h3)
    x_pre = Transpose <perm = [0, 2, 1]> (r3)
}
""", dict(w1=weights(512, 512), wr=weights(128, 512), wf=weights(2, 512), w2=weights(512, 512),
          ax2=C["ax2"], shp=np.array([1, -1, 512], np.int64)),
        io([("asr", "float32", [1, 512, -1]), ("f0_pred", "float32", [1, -1]), ("n_pred", "float32", [1, -1]),
            ("ref", "float32", [1, 128])], ["x_pre"]))

    save(os.path.join(d, "decoder_upsample_fp16.mlmodelc"), """
decoder_upsample (float[1,512,L] x_pre, float[1,128] ref, float[1,1,H] har_source) => (float[1,W] waveform) {
    x = Transpose <perm = [0, 2, 1]> (x_pre)
    rs = MatMul (ref, wr)
    h0 = Add (x, rs)
    h1 = MatMul (h0, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    o = MatMul (r2, w3)
    f = Reshape (o, flat)
    hs = Reshape (har_source, flat)
    w0 = Add (f, hs)
    waveform = Tanh (w0)
}
""", dict(wr=weights(128, 512), w1=weights(512, 512), w2=weights(512, 512), w3=weights(512, 150, scale=0.01),
          flat=C["flat"]),
        io([("x_pre", "float32", [1, 512, -1]), ("ref", "float32", [1, 128]), ("har_source", "float32", [1, 1, -1])],
           ["waveform"]))


if __name__ == "__main__":
    write(sys.argv[1])
