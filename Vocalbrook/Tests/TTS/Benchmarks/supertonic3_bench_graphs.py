"""Writes stand-in Supertonic-3 models of realistic shapes for bench_supertonic3: the base
(fp16Dynamic) repository folder with tts.json and unicode_indexer.json.

usage: supertonic3_bench_graphs.py REPOSITORY_FOLDER

Shapes as the engine feeds them: 128 text ids, style_ttl [1, 50, 256], style_dp [1, 8, 16],
text_emb [1, 256, 128], latents [1, 144, L] and 3,072 samples per latent frame. The duration
is 60 ms per unmasked text position, so a 70-character chunk speaks for about 4.8 s. The
estimator does the work of a small network: an input projection, cross-attention over the text
embedding, four 256-wide layers and an output projection.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FLOAT = TensorProto.FLOAT
rng = np.random.default_rng(7)


def weight(name, shape, scale=0.05):
    return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def save(folder, nodes, inputs, outputs, initializers, described_inputs, described_outputs):
    os.makedirs(folder, exist_ok=True)
    graph = helper.make_graph(nodes, os.path.basename(folder), inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump({"formatVersion": 1, "inputs": described_inputs, "outputs": described_outputs}, out)


def feature(name, data_type, shape):
    return {"name": name, "type": "multiArray", "dataType": data_type, "shape": shape}


def info(name, kind, shape):
    return helper.make_tensor_value_info(name, kind, shape)


def main():
    folder = sys.argv[1]
    text = [info("text_ids", TensorProto.INT32, [1, "T"]), info("text_mask", FLOAT, [1, 1, "T"])]
    text_features = [feature("text_ids", "int32", [1, -1]), feature("text_mask", "float32", [1, 1, -1])]

    nodes = [const("axes", np.array([1, 2], dtype=np.int64)),
             helper.make_node("ReduceSum", ["text_mask", "axes"], ["count"], keepdims=0),
             helper.make_node("ReduceMean", ["style_dp"], ["style_mean"], axes=[1, 2], keepdims=0),
             helper.make_node("Mul", ["style_mean", "zero"], ["style_term"]),
             helper.make_node("Mul", ["count", "pace"], ["seconds"]),
             helper.make_node("Add", ["seconds", "style_term"], ["duration"])]
    save(os.path.join(folder, "DurationPredictor.mlmodelc"), nodes,
         text + [info("style_dp", FLOAT, [1, 8, 16])], [info("duration", FLOAT, [1])],
         [numpy_helper.from_array(np.array([0.06], dtype=np.float32), "pace"),
          numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")],
         text_features + [feature("style_dp", "float32", [1, 8, 16])], [feature("duration", "float32", [1])])

    nodes = [helper.make_node("Gather", ["embedding", "text_ids"], ["embedded"]),
             helper.make_node("MatMul", ["embedded", "w_text"], ["projected"]),
             helper.make_node("Transpose", ["projected"], ["channels"], perm=[0, 2, 1]),
             helper.make_node("Mul", ["channels", "text_mask"], ["text_emb"])]
    save(os.path.join(folder, "TextEncoder.mlmodelc"), nodes,
         text + [info("style_ttl", FLOAT, [1, 50, 256])], [info("text_emb", FLOAT, [1, 256, "T"])],
         [weight("embedding", [12288, 256]), weight("w_text", [256, 256])],
         text_features + [feature("style_ttl", "float32", [1, 50, 256])], [feature("text_emb", "float32", [1, 256, -1])])

    nodes = [helper.make_node("MatMul", ["w_in", "noisy_latent"], ["h0"]),
             helper.make_node("Transpose", ["h0"], ["rows"], perm=[0, 2, 1]),
             helper.make_node("MatMul", ["rows", "text_emb"], ["scores"]),
             helper.make_node("Softmax", ["scores"], ["weights"], axis=-1),
             helper.make_node("Transpose", ["text_emb"], ["text_rows"], perm=[0, 2, 1]),
             helper.make_node("MatMul", ["weights", "text_rows"], ["context"]),
             helper.make_node("Add", ["rows", "context"], ["x0"])]
    initializers = [weight("w_in", [256, 144]), weight("w_out", [144, 256], 0.01)]
    for layer in range(4):
        nodes += [helper.make_node("MatMul", [f"x{layer}", f"w{layer}"], [f"m{layer}"]),
                  helper.make_node("Relu", [f"m{layer}"], [f"r{layer}"]),
                  helper.make_node("Add", [f"x{layer}", f"r{layer}"], [f"x{layer + 1}"])]
        initializers.append(weight(f"w{layer}", [256, 256]))
    nodes += [helper.make_node("Transpose", ["x4"], ["columns"], perm=[0, 2, 1]),
              helper.make_node("MatMul", ["w_out", "columns"], ["update"]),
              helper.make_node("Mul", ["update", "latent_mask"], ["masked"]),
              helper.make_node("Add", ["noisy_latent", "masked"], ["denoised_latent"])]
    estimator_inputs = [info("noisy_latent", FLOAT, [1, 144, "L"]), info("text_emb", FLOAT, [1, 256, "T"]),
                        info("style_ttl", FLOAT, [1, 50, 256]), info("latent_mask", FLOAT, [1, 1, "L"]),
                        info("text_mask", FLOAT, [1, 1, "T"]), info("current_step", FLOAT, [1]),
                        info("total_step", FLOAT, [1])]
    save(os.path.join(folder, "VectorEstimator.mlmodelc"), nodes, estimator_inputs,
         [info("denoised_latent", FLOAT, [1, 144, "L"])], initializers,
         [feature("noisy_latent", "float32", [1, 144, -1]), feature("text_emb", "float32", [1, 256, -1]),
          feature("style_ttl", "float32", [1, 50, 256]), feature("latent_mask", "float32", [1, 1, -1]),
          feature("text_mask", "float32", [1, 1, -1]), feature("current_step", "float32", [1]),
          feature("total_step", "float32", [1])],
         [feature("denoised_latent", "float32", [1, 144, -1])])

    nodes = [helper.make_node("MatMul", ["w_wave", "latent"], ["frames"]),
             helper.make_node("Transpose", ["frames"], ["ordered"], perm=[0, 2, 1]),
             const("flat", np.array([1, -1], dtype=np.int64)),
             helper.make_node("Reshape", ["ordered", "flat"], ["wav"])]
    save(os.path.join(folder, "Vocoder.mlmodelc"), nodes, [info("latent", FLOAT, [1, 144, "L"])],
         [info("wav", FLOAT, [1, "N"])], [weight("w_wave", [3072, 144], 0.02)],
         [feature("latent", "float32", [1, 144, -1])], [feature("wav", "float32", [1, -1])])

    with open(os.path.join(folder, "tts.json"), "w", encoding="utf-8") as out:
        json.dump({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                   "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}, out)
    with open(os.path.join(folder, "unicode_indexer.json"), "w", encoding="utf-8") as out:
        json.dump([v % 12288 for v in range(12288)], out)


if __name__ == "__main__":
    main()
