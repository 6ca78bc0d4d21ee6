"""Stand-ins for the Inflect micro models at their published shapes, for bench_styletts2_supertonic_inflect.

usage: inflect_bench_graphs.py OUT_DIR
    writes OUT_DIR/inflect-v2-coreml/micro: an encoder over 512 tokens (192-channel priors from a
    three-layer 192-wide stack; log durations near ln 3) and the eight synthesizer buckets (the
    latent through a 192-wide stack, then 256 samples a frame). Weights are seeded random.
"""
import json
import os
import sys

import numpy as np
import onnx
import onnx.checker
import onnx.numpy_helper
import onnx.parser

rng = np.random.default_rng(11)
C = 192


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


def write(out):
    d = os.path.join(out, "inflect-v2-coreml", "micro")
    save(os.path.join(d, "encoder.mlmodelc"), f"""
encoder (int64[1,512] tokens, float[1,1,512] x_mask) => (float[1,{C},512] m_p, float[1,{C},512] logs_p, float[1,1,512] logw) {{
    e = Gather <axis = 0> (emb, tokens)
    h1 = MatMul (e, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    h3 = MatMul (r2, w3)
    mT = MatMul (h3, wm)
    sT = MatMul (h3, ws)
    m_p = Transpose <perm = [0, 2, 1]> (mT)
    s0 = Transpose <perm = [0, 2, 1]> (sT)
    logs_p = Sub (s0, two)
    l0 = MatMul (h3, wl)
    l1 = Add (l0, lnthree)
    l2 = Transpose <perm = [0, 2, 1]> (l1)
    logw = Mul (l2, x_mask)
}}
""", dict(emb=weights(178, C, scale=1.0), w1=weights(C, C), w2=weights(C, C), w3=weights(C, C), wm=weights(C, C),
          ws=weights(C, C, scale=0.01), wl=weights(C, 1, scale=0.01), two=np.array([2.0], np.float32),
          lnthree=np.array([np.log(3.0)], np.float32)),
        {"inputs": [{"name": "tokens", "dataType": "int32", "shape": [1, 512]},
                    {"name": "x_mask", "dataType": "float32", "shape": [1, 1, 512]}],
         "outputs": [{"name": "m_p"}, {"name": "logs_p"}, {"name": "logw"}]})
    tensors = dict(w1=weights(C, C), w2=weights(C, C), w3=weights(C, 256, scale=0.01), flat=np.array([1, -1], np.int64))
    for frames in (256, 384, 512, 640, 768, 896, 1024, 2048):
        save(os.path.join(d, f"synthesizer_f{frames}.mlmodelc"), f"""
synthesizer (float[1,{C},B] z_p, float[1,1,B] y_mask) => (float[1,N] audio) {{
    zm = Mul (z_p, y_mask)
    x = Transpose <perm = [0, 2, 1]> (zm)
    h1 = MatMul (x, w1)
    r1 = Relu (h1)
    h2 = MatMul (r1, w2)
    r2 = Relu (h2)
    o = MatMul (r2, w3)
    t = Tanh (o)
    audio = Reshape (t, flat)
}}
""", tensors, {"inputs": [{"name": "z_p", "dataType": "float32", "shape": [1, C, frames]},
                          {"name": "y_mask", "dataType": "float32", "shape": [1, 1, frames]}],
               "outputs": [{"name": "audio"}]})


if __name__ == "__main__":
    write(sys.argv[1])
