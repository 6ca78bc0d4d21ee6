"""Writes stand-in Supertonic-3 models: tiny ONNX graphs with the engine's feature names and shapes.

usage: make_supertonic3_models.py FOLDER --layout coreml|public [--channels C] [--frame F]

coreml: the repository folder the engine loads - TextEncoder, DurationPredictor, Vocoder and
  VectorEstimator.mlmodelc (model.onnx + coremldata.bin), every dynamic variant
  VectorEstimatorVariants/VectorEstimator_<q>.mlmodelc and every fixed-length bucket
  VectorEstimator_L<P>_<q>.mlmodelc (q int8, int6, int4), tts.json and unicode_indexer.json.
public: the release as its authors publish it - onnx/{duration_predictor,text_encoder,
  vector_estimator,vocoder}.onnx (int64 text ids, the vocoder's output "wav_tts"),
  onnx/tts.json, onnx/unicode_indexer.json and voice_styles/{F1..M5}.json.

What the graphs compute, so that tests can predict every sample:
- duration = sum(style_dp) (seconds);
- text_emb = text_mask broadcast to [1, 256, T];
- denoised_latent = (noisy_latent + current_step + total_step) * latent_mask;
- wav[t * F + k] = mean over channels of latent[:, :, t], F samples per latent frame.
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FLOAT = TensorProto.FLOAT
QUANTIZATIONS = ["int8", "int6", "int4"]
BUCKETS = [128, 256, 512]


def model_of(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    return model


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def ids_type(public):
    return TensorProto.INT64 if public else TensorProto.INT32


def duration_graph(public):
    nodes = [const("axes", np.array([1, 2], dtype=np.int64)),
             helper.make_node("ReduceSum", ["style_dp", "axes"], ["duration"], keepdims=0)]
    return helper.make_graph(nodes, "duration_predictor",
                             [helper.make_tensor_value_info("text_ids", ids_type(public), [1, "T"]),
                              helper.make_tensor_value_info("style_dp", FLOAT, [1, 8, 16]),
                              helper.make_tensor_value_info("text_mask", FLOAT, [1, 1, "T"])],
                             [helper.make_tensor_value_info("duration", FLOAT, [1])])


def text_encoder_graph(public):
    nodes = [const("width", np.array([1, 256, 1], dtype=np.int64)),
             helper.make_node("Expand", ["text_mask", "width"], ["text_emb"])]
    return helper.make_graph(nodes, "text_encoder",
                             [helper.make_tensor_value_info("text_ids", ids_type(public), [1, "T"]),
                              helper.make_tensor_value_info("style_ttl", FLOAT, [1, 50, 256]),
                              helper.make_tensor_value_info("text_mask", FLOAT, [1, 1, "T"])],
                             [helper.make_tensor_value_info("text_emb", FLOAT, [1, 256, "T"])])


def estimator_graph(channels, length):
    nodes = [helper.make_node("Add", ["noisy_latent", "current_step"], ["a"]),
             helper.make_node("Add", ["a", "total_step"], ["b"]),
             helper.make_node("Mul", ["b", "latent_mask"], ["denoised_latent"])]
    return helper.make_graph(nodes, "vector_estimator",
                             [helper.make_tensor_value_info("noisy_latent", FLOAT, [1, channels, length]),
                              helper.make_tensor_value_info("text_emb", FLOAT, [1, 256, "T"]),
                              helper.make_tensor_value_info("style_ttl", FLOAT, [1, 50, 256]),
                              helper.make_tensor_value_info("latent_mask", FLOAT, [1, 1, length]),
                              helper.make_tensor_value_info("text_mask", FLOAT, [1, 1, "T"]),
                              helper.make_tensor_value_info("current_step", FLOAT, [1]),
                              helper.make_tensor_value_info("total_step", FLOAT, [1])],
                             [helper.make_tensor_value_info("denoised_latent", FLOAT, [1, channels, length])])


def vocoder_graph(channels, frame, output):
    nodes = [helper.make_node("ReduceMean", ["latent"], ["mean"], axes=[1], keepdims=0),
             const("last", np.array([2], dtype=np.int64)),
             helper.make_node("Unsqueeze", ["mean", "last"], ["column"]),
             const("frame", np.array([1, 1, frame], dtype=np.int64)),
             helper.make_node("Expand", ["column", "frame"], ["frames"]),
             const("flat", np.array([1, -1], dtype=np.int64)),
             helper.make_node("Reshape", ["frames", "flat"], [output])]
    return helper.make_graph(nodes, "vocoder",
                             [helper.make_tensor_value_info("latent", FLOAT, [1, channels, "L"])],
                             [helper.make_tensor_value_info(output, FLOAT, [1, "N"])])


def feature(name, data_type, shape):
    return {"name": name, "type": "multiArray", "dataType": data_type, "shape": shape}


def save_folder(folder, graph, inputs, outputs):
    os.makedirs(folder, exist_ok=True)
    onnx.save(model_of(graph), os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump({"formatVersion": 1, "inputs": inputs, "outputs": outputs}, out, indent=1)


def text_features():
    return [feature("text_ids", "int32", [1, -1]), feature("text_mask", "float32", [1, 1, -1])]


def estimator_features(channels, length):
    return [feature("noisy_latent", "float32", [1, channels, length]), feature("text_emb", "float32", [1, 256, -1]),
            feature("style_ttl", "float32", [1, 50, 256]), feature("latent_mask", "float32", [1, 1, length]),
            feature("text_mask", "float32", [1, 1, -1]), feature("current_step", "float32", [1]),
            feature("total_step", "float32", [1])]


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out)


def companions(folder, channels, frame):
    # The configuration keeps the engine's default frame (512 x 6) unless told otherwise.
    compress = 6
    write_json(os.path.join(folder, "tts.json"),
               {"tts_version": "stand-in", "ae": {"sample_rate": 44100, "base_chunk_size": frame // compress, "extra": 1},
                "ttl": {"chunk_compress_factor": compress, "latent_dim": channels // compress}})
    write_json(os.path.join(folder, "unicode_indexer.json"), list(range(4096)))


def voice_style(seconds):
    ttl = np.zeros((1, 50, 256), dtype=np.float32)
    dp = np.full((1, 8, 16), seconds / 128.0, dtype=np.float32)
    return {"style_ttl": {"data": ttl.tolist(), "dims": [1, 50, 256], "type": "float32"},
            "style_dp": {"data": dp.tolist(), "dims": [1, 8, 16], "type": "float32"}}


def write_coreml(folder, channels, frame):
    save_folder(os.path.join(folder, "DurationPredictor.mlmodelc"), duration_graph(False),
                text_features() + [feature("style_dp", "float32", [1, 8, 16])], [feature("duration", "float32", [1])])
    save_folder(os.path.join(folder, "TextEncoder.mlmodelc"), text_encoder_graph(False),
                text_features() + [feature("style_ttl", "float32", [1, 50, 256])],
                [feature("text_emb", "float32", [1, 256, -1])])
    save_folder(os.path.join(folder, "Vocoder.mlmodelc"), vocoder_graph(channels, frame, "wav"),
                [feature("latent", "float32", [1, channels, -1])], [feature("wav", "float32", [1, -1])])
    dynamic = estimator_graph(channels, "L")
    outputs = lambda length: [feature("denoised_latent", "float32", [1, channels, length])]
    save_folder(os.path.join(folder, "VectorEstimator.mlmodelc"), dynamic, estimator_features(channels, -1), outputs(-1))
    variants = os.path.join(folder, "VectorEstimatorVariants")
    for q in QUANTIZATIONS:
        save_folder(os.path.join(variants, f"VectorEstimator_{q}.mlmodelc"), dynamic,
                    estimator_features(channels, -1), outputs(-1))
        for bucket in BUCKETS:
            save_folder(os.path.join(variants, f"VectorEstimator_L{bucket}_{q}.mlmodelc"),
                        estimator_graph(channels, bucket), estimator_features(channels, bucket), outputs(bucket))
    companions(folder, channels, frame)


def write_public(folder, channels, frame):
    onnx_folder = os.path.join(folder, "onnx")
    os.makedirs(onnx_folder, exist_ok=True)
    onnx.save(model_of(duration_graph(True)), os.path.join(onnx_folder, "duration_predictor.onnx"))
    onnx.save(model_of(text_encoder_graph(True)), os.path.join(onnx_folder, "text_encoder.onnx"))
    onnx.save(model_of(estimator_graph(channels, "L")), os.path.join(onnx_folder, "vector_estimator.onnx"))
    onnx.save(model_of(vocoder_graph(channels, frame, "wav_tts")), os.path.join(onnx_folder, "vocoder.onnx"))
    companions(onnx_folder, channels, frame)
    for index, name in enumerate(["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"]):
        write_json(os.path.join(folder, "voice_styles", name + ".json"), voice_style(1.0 + index / 8.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--layout", choices=["coreml", "public"], required=True)
    parser.add_argument("--channels", type=int, default=144)
    parser.add_argument("--frame", type=int, default=3072)
    args = parser.parse_args()
    if args.layout == "coreml":
        write_coreml(args.folder, args.channels, args.frame)
    else:
        write_public(args.folder, args.channels, args.frame)


if __name__ == "__main__":
    main()
