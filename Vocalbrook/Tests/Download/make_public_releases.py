"""Writes tiny stand-ins for the public model releases, for the tests.

usage: make_public_releases.py OUT_FOLDER
Each release goes to OUT_FOLDER/<owner>/<name>/<path as published>, with the published file
names, tensor names, element types and symbolic shapes; the weights are tiny and scripted:
- Parakeet TDT (v2: 1024 tokens, v3: 8192): the encoder keeps every eighth frame of its first
  1024 channels (zero-padded from 128 mel bands); the decoder puts the previous token into
  channel 0 of its output and passes its states on; the joiner emits tokens 1, 2, 3 one frame
  apart after the start symbol and blanks after them, with duration class 1.
- segmentation: 589 frames of log-probabilities: silent frames none, the others speaker 1 alone
  where the window's first half is louder than its second, else speaker 2 alone.
- WeSpeaker: the mean filter-bank frame through a fixed 80 → 256 matrix.
- PLDA: seeded, well-conditioned arrays of the published shapes, saved with numpy's savez.
- SenseVoice (model.int8.onnx, model.onnx, tokens.txt): the export's tensor names and metadata
  (LFR 7/6, neg_mean, inv_stddev); query rows 0 and 1 take the language's row of a table, 2 and
  3 the text norm's, and every frame below x_length gives token 5 ("▁hi").
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="tests")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save_model(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder(path):
    nodes = [
        helper.make_node("Pad", ["audio_signal", "pads"], ["wide"]),
        helper.make_node("Slice", ["wide", "t0", "tEnd", "tAxis", "tStep"], ["outputs"]),
        helper.make_node("Add", ["length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["encoded_lengths"]),
    ]
    inits = [const("pads", np.array([0, 0, 0, 0, 896, 0], dtype=np.int64)),
             const("t0", np.array([0], dtype=np.int64)), const("tEnd", np.array([2**62], dtype=np.int64)),
             const("tAxis", np.array([2], dtype=np.int64)), const("tStep", np.array([8], dtype=np.int64)),
             const("seven", np.array(7, dtype=np.int64)), const("eight", np.array(8, dtype=np.int64))]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 128, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1024, "T8"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])], inits)
    save(graph, path)


def decoder(path):
    nodes = [
        helper.make_node("Cast", ["targets"], ["token"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["token", "column"], ["tokenColumn"]),
        helper.make_node("Mul", ["tokenColumn", "firstChannel"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    first = np.zeros((1, 640, 1), dtype=np.float32)
    first[0, 0, 0] = 1.0
    inits = [const("column", np.array([-1, 1, 1], dtype=np.int64)), const("firstChannel", first)]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [2, "N", 640]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [2, "N", 640])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 640, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [2, "N", 640]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [2, "N", 640])], inits)
    save(graph, path)


def joiner(path, vocabulary):
    blank = vocabulary
    width = vocabulary + 1 + 5
    # previous token p: after the start symbol (the blank) comes 1; after 1 and 2 the next one;
    # after 3 only blanks. Logits: -(index - wanted)^2 over the tokens, duration class 1 best.
    nodes = [
        helper.make_node("Slice", ["decoder_outputs", "c0", "c1", "axis1"], ["previousColumn"]),
        helper.make_node("Reshape", ["previousColumn", "scalarShape"], ["previous"]),
        helper.make_node("Add", ["previous", "oneF"], ["following"]),
        helper.make_node("Less", ["previous", "threeHalf"], ["counting"]),
        helper.make_node("Where", ["counting", "following", "blankF"], ["afterToken"]),
        helper.make_node("Less", ["previous", "blankHalf"], ["isToken"]),
        helper.make_node("Where", ["isToken", "afterToken", "oneF"], ["wanted"]),
        helper.make_node("Sub", ["tokenIndex", "wanted"], ["distance"]),
        helper.make_node("Mul", ["distance", "distance"], ["squared"]),
        helper.make_node("Neg", ["squared"], ["tokenLogits"]),
        helper.make_node("Concat", ["tokenLogits", "durationLogits"], ["row"], axis=0),
        helper.make_node("ReduceSum", ["encoder_outputs"], ["encoderSum"], keepdims=0),
        helper.make_node("Mul", ["encoderSum", "zeroF"], ["nothing"]),
        helper.make_node("Add", ["row", "nothing"], ["rowUsed"]),
        helper.make_node("Reshape", ["rowUsed", "logitShape"], ["logits"]),
    ]
    inits = [const("c0", np.array([0], dtype=np.int64)), const("c1", np.array([1], dtype=np.int64)),
             const("axis1", np.array([1], dtype=np.int64)), const("scalarShape", np.array([1], dtype=np.int64)),
             const("oneF", np.array(1.0, dtype=np.float32)), const("zeroF", np.array(0.0, dtype=np.float32)),
             const("threeHalf", np.array(2.5, dtype=np.float32)), const("blankF", np.array(float(blank), dtype=np.float32)),
             const("blankHalf", np.array(blank - 0.5, dtype=np.float32)),
             const("tokenIndex", np.arange(vocabulary + 1, dtype=np.float32)),
             const("durationLogits", np.array([0, 5, 0, 0, 0], dtype=np.float32)),
             const("logitShape", np.array([1, 1, 1, width], dtype=np.int64))]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", 1024, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", 640, 1])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", 1, 1, width])], inits)
    save(graph, path)


def tokens(path, vocabulary):
    words = {1: "\u2581one", 2: "\u2581two", 3: "\u2581three"}
    with open(path, "w", encoding="utf-8") as out:
        out.write("<unk> 0\n")
        for i in range(1, vocabulary):
            out.write(f"{words.get(i, chr(0x2581) + 'w' + str(i))} {i}\n")
        out.write(f"<blk> {vocabulary}\n")


def parakeet(folder, vocabulary):
    encoder(os.path.join(folder, "encoder.int8.onnx"))
    decoder(os.path.join(folder, "decoder.int8.onnx"))
    joiner(os.path.join(folder, "joiner.int8.onnx"), vocabulary)
    tokens(os.path.join(folder, "tokens.txt"), vocabulary)


def segmentation(path):
    # Frames of 272 samples (the window padded to 589 of them): silent frames are non-speech;
    # the others belong to speaker 1 where the window's first half is louder than its second,
    # else to speaker 2.
    nodes = [
        helper.make_node("Shape", ["input_values"], ["shape"]),
        helper.make_node("Gather", ["shape", "two"], ["length"], axis=0),
        helper.make_node("Sub", ["paddedLength", "length"], ["padCount"]),
        helper.make_node("Concat", ["zeros5", "padCount"], ["pads"], axis=0),
        helper.make_node("Pad", ["input_values", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frameShape"], ["framed"]),
        helper.make_node("ReduceSumSquare", ["framed"], ["frameEnergy"], axes=[2], keepdims=1),
        helper.make_node("Greater", ["frameEnergy", "silenceLevel"], ["speech"]),
        helper.make_node("Div", ["length", "twoI"], ["half"]),
        helper.make_node("Slice", ["input_values", "zero", "half", "two"], ["first"]),
        helper.make_node("Slice", ["input_values", "half", "end", "two"], ["second"]),
        helper.make_node("ReduceSumSquare", ["first"], ["firstEnergy"], axes=[1, 2], keepdims=1),
        helper.make_node("ReduceSumSquare", ["second"], ["secondEnergy"], axes=[1, 2], keepdims=1),
        helper.make_node("Greater", ["firstEnergy", "secondEnergy"], ["firstLouder"]),
        helper.make_node("Where", ["firstLouder", "speakerOne", "speakerTwo"], ["speakerScores"]),
        helper.make_node("Where", ["speech", "speakerScores", "silence"], ["raw"]),
        helper.make_node("LogSoftmax", ["raw"], ["logits"], axis=-1),
    ]
    def row(active):
        scores = np.full((1, 1, 7), -8.0, dtype=np.float32)
        scores[0, 0, active] = 8.0
        return scores
    inits = [const("two", np.array([2], dtype=np.int64)), const("twoI", np.array([2], dtype=np.int64)),
             const("zero", np.array([0], dtype=np.int64)), const("end", np.array([2**62], dtype=np.int64)),
             const("paddedLength", np.array([589 * 272], dtype=np.int64)),
             const("zeros5", np.zeros(5, dtype=np.int64)),
             const("frameShape", np.array([-1, 589, 272], dtype=np.int64)),
             const("silenceLevel", np.array(1e-4, dtype=np.float32)),
             const("speakerOne", row(1)), const("speakerTwo", row(2)), const("silence", row(0))]
    graph = helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", 589, 7])], inits)
    save(graph, path)


def embedding(path):
    rng = np.random.default_rng(7)
    projection = rng.standard_normal((80, 256)).astype(np.float32) / np.float32(8.0)
    nodes = [
        helper.make_node("ReduceMean", ["feats"], ["meanFrame"], axes=[1], keepdims=0),
        helper.make_node("MatMul", ["meanFrame", "projection"], ["embs"]),
    ]
    graph = helper.make_graph(
        nodes, "wespeaker",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, ["B", "T", 80])],
        [helper.make_tensor_value_info("embs", TensorProto.FLOAT, ["B", 256])], [const("projection", projection)])
    save(graph, path)


def plda(folder):
    rng = np.random.default_rng(11)
    os.makedirs(folder, exist_ok=True)
    lda = (rng.standard_normal((256, 128)) / 16.0).astype(np.float32)
    np.savez(os.path.join(folder, "xvec_transform.npz"), mean1=rng.standard_normal(256).astype(np.float32) / 10,
             mean2=rng.standard_normal(128).astype(np.float32) / 10, lda=lda)
    q, _ = np.linalg.qr(rng.standard_normal((128, 128)))
    tr = (q * rng.uniform(0.5, 2.0, 128)).astype(np.float64)
    np.savez(os.path.join(folder, "plda.npz"), mu=rng.standard_normal(128) / 10, tr=tr,
             psi=rng.uniform(0.5, 40.0, 128))


SENSE_VOICE_TOKENS = ["<unk>", "<|en|>", "<|zh|>", "<|withitn|>", "<|woitn|>", "\u2581hi", "\u2581there"]


def sense_voice(folder):
    size = len(SENSE_VOICE_TOKENS)
    query = np.zeros((16, size), dtype=np.float32)
    query[0, 1] = 10.0  # language 0: <|en|>
    query[3, 2] = 10.0  # language 3: <|zh|>
    query[15, 3] = 10.0  # text norm 15: <|withitn|>
    query[14, 4] = 10.0  # text norm 14: <|woitn|>
    bias = np.zeros(size, dtype=np.float32)
    bias[5] = 10.0
    nodes = [
        helper.make_node("Concat", ["language", "language", "text_norm", "text_norm"], ["query_ids"], axis=0),
        helper.make_node("Gather", ["query", "query_ids"], ["query_rows"], axis=0),
        helper.make_node("Unsqueeze", ["query_rows", "axis0"], ["query_logits"]),
        helper.make_node("Shape", ["x"], ["x_shape"]),
        helper.make_node("Gather", ["x_shape", "one"], ["frames"], axis=0),
        helper.make_node("Range", ["zero", "frames", "one"], ["positions"]),
        helper.make_node("Cast", ["x_length"], ["length64"], to=TensorProto.INT64),
        helper.make_node("Less", ["positions", "length64"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["valid_f", "axes02"], ["mask"]),
        helper.make_node("MatMul", ["x", "w"], ["projected"]),
        helper.make_node("Add", ["projected", "bias"], ["biased"]),
        helper.make_node("Mul", ["biased", "mask"], ["frame_logits"]),
        helper.make_node("Concat", ["query_logits", "frame_logits"], ["logits"], axis=1),
    ]
    inits = [const("w", np.zeros((560, size), dtype=np.float32)), const("bias", bias), const("query", query),
             const("axis0", np.array([0], dtype=np.int64)), const("axes02", np.array([0, 2], dtype=np.int64)),
             const("one", np.array(1, dtype=np.int64)), const("zero", np.array(0, dtype=np.int64))]
    rng = np.random.default_rng(105)
    metadata = {"model_type": "sense_voice_ctc", "lfr_window_size": "7", "lfr_window_shift": "6",
                "neg_mean": ",".join("%.6f" % v for v in rng.uniform(-16.0, -8.0, 560)),
                "inv_stddev": ",".join("%.6f" % v for v in rng.uniform(0.1, 0.4, 560)),
                "normalize_samples": "0", "vocab_size": str(size), "with_itn": "14", "without_itn": "15"}
    for name in ["model.int8.onnx", "model.onnx"]:
        graph = helper.make_graph(
            nodes, "sense_voice",
            [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 560]),
             helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
             helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
             helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"])],
            [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "P", size])], inits)
        model = helper.make_model(graph, opset_imports=OPSET, producer_name="tests")
        model.ir_version = 8
        helper.set_model_props(model, metadata)
        onnx.checker.check_model(model, full_check=True)
        os.makedirs(folder, exist_ok=True)
        onnx.save_model(model, os.path.join(folder, name))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        for i, piece in enumerate(SENSE_VOICE_TOKENS):
            out.write(f"{piece} {i}\n")


def main(out):
    parakeet(os.path.join(out, "csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8"), 1024)
    parakeet(os.path.join(out, "csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"), 8192)
    segmentation(os.path.join(out, "onnx-community/pyannote-segmentation-3.0/onnx/model.onnx"))
    embedding(os.path.join(out, "onnx-community/wespeaker-voxceleb-resnet34-LM/onnx/model.onnx"))
    plda(os.path.join(out, "pyannote/speaker-diarization-community-1/plda"))
    sense_voice(os.path.join(out, "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"))


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Exception as failure:  # the caller reads standard output only
        print(f"{type(failure).__name__}: {failure}")
        sys.exit(1)
