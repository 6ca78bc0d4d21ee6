"""Writes tiny stand-ins for the two public CTC keyword-model releases, for the tests.

usage: make_ctc_releases.py OUT_FOLDER
Each release goes to OUT_FOLDER/<owner>/<name>/<path as published>, with the published file
names, tensor names, element types and symbolic shapes:
- sherpa-onnx's 110M export: model.int8.onnx (audio_signal [N,80,T], length -> logprobs
  [N,T/8,1025], log-softmax) and tokens.txt ("piece id", the blank 1024 last);
- onnx-community's 0.6B export: onnx/model_int8.onnx with its weights in
  onnx/model_int8.onnx_data (input_features [N,T,80], attention_mask -> logits [N,T/8,1025]),
  and a Hugging Face tokenizer.json whose last id is the blank.
The vocabulary is a SentencePiece BPE model of 1,024 pieces trained on the licence texts. Each
graph keeps every eighth mel frame and maps it to logits by a fixed matrix: the term's tokens
each follow one mel band (a tone at that band's centre frequency lights it), the blank is 0 and
every other token far below. OUT_FOLDER/other-names.onnx is a graph of neither export's names.
OUT_FOLDER/reference.json holds the term, its SentencePiece ids, the
tone for each of them, and sentences with their SentencePiece ids.
"""
import glob
import json
import os
import sys

import numpy as np
import onnx
import sentencepiece as spm
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
VOCABULARY = 1024
BLANK = VOCABULARY
MELS = 80
TERM = "kubernetes"
SENTENCES = ["the program is free software", "you may convey verbatim copies",
             "kubernetes clusters run everywhere", "warranty of merchantability"]


def corpus(folder):
    texts = []
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="ignore") as f:
                texts.append(f.read().lower())
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "corpus.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(texts + [TERM] * 3))
    return path


def train(folder):
    prefix = os.path.join(folder, "bpe")
    spm.SentencePieceTrainer.train(input=corpus(folder), model_prefix=prefix, model_type="bpe",
                                   vocab_size=VOCABULARY, bos_id=-1, eos_id=-1, unk_id=0,
                                   character_coverage=1.0, minloglevel=2)
    return spm.SentencePieceProcessor(model_file=prefix + ".model")


def hz_to_mel(hz):
    # Slaney: linear below 1 kHz, logarithmic above.
    hz = np.asarray(hz, dtype=np.float64)
    mel = hz / (200.0 / 3)
    log = hz >= 1000.0
    return np.where(log, 15.0 + np.log(np.maximum(hz, 1e-9) / 1000.0) / (np.log(6.4) / 27.0), mel)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    hz = mel * (200.0 / 3)
    log = mel >= 15.0
    return np.where(log, 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel - 15.0)), hz)


def band_centre(band):
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), MELS + 2))
    return float(points[band + 1])


def weights(term_ids):
    """[80, 1025] and [1025]: token term_ids[j] follows band 12 + 12 j."""
    matrix = np.zeros((MELS, VOCABULARY + 1), dtype=np.float32)
    bias = np.full((VOCABULARY + 1,), -40.0, dtype=np.float32)
    bias[BLANK] = 0.0
    bands = []
    for j, token in enumerate(term_ids):
        band = 12 + 12 * j
        matrix[band, token] = 8.0
        bias[token] = 0.0
        bands.append(band)
    return matrix, bias, bands


def save(model, path, external=None):
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if external:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location=external, size_threshold=1024)
    else:
        onnx.save_model(model, path)


def sherpa(folder, sp, matrix, bias):
    nodes = [
        helper.make_node("Slice", ["audio_signal", "t0", "tEnd", "tAxis", "tStep"], ["kept"]),
        helper.make_node("Transpose", ["kept"], ["framesFirst"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["framesFirst", "weights"], ["product"]),
        helper.make_node("Add", ["product", "bias"], ["logits"]),
        helper.make_node("LogSoftmax", ["logits"], ["logprobs"], axis=-1),
        helper.make_node("Add", ["length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["encoded_lengths"]),
    ]
    inits = [numpy_helper.from_array(np.array([0], dtype=np.int64), "t0"),
             numpy_helper.from_array(np.array([2**62], dtype=np.int64), "tEnd"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "tAxis"),
             numpy_helper.from_array(np.array([8], dtype=np.int64), "tStep"),
             numpy_helper.from_array(matrix, "weights"), numpy_helper.from_array(bias, "bias"),
             numpy_helper.from_array(np.array(7, dtype=np.int64), "seven"),
             numpy_helper.from_array(np.array(8, dtype=np.int64), "eight")]
    graph = helper.make_graph(
        nodes, "ctc",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", MELS, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("logprobs", TensorProto.FLOAT, ["N", "T8", VOCABULARY + 1]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])], inits)
    save(helper.make_model(graph, opset_imports=OPSET, producer_name="tests"), os.path.join(folder, "model.int8.onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i in range(VOCABULARY):
            f.write(f"{sp.id_to_piece(i)} {i}\n")
        f.write(f"<blk> {BLANK}\n")


def onnx_community(folder, sp, matrix, bias):
    # Frames outside the mask are silenced before the head, so a mask of zeros gives blanks.
    nodes = [
        helper.make_node("Cast", ["attention_mask"], ["maskFloat"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["maskFloat", "lastAxis"], ["maskColumn"]),
        helper.make_node("Mul", ["input_features", "maskColumn"], ["masked"]),
        helper.make_node("Slice", ["masked", "t0", "tEnd", "tAxis", "tStep"], ["kept"]),
        helper.make_node("MatMul", ["kept", "weights"], ["product"]),
        helper.make_node("Add", ["product", "bias"], ["logits"]),
    ]
    inits = [numpy_helper.from_array(np.array([-1], dtype=np.int64), "lastAxis"),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "t0"),
             numpy_helper.from_array(np.array([2**62], dtype=np.int64), "tEnd"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "tAxis"),
             numpy_helper.from_array(np.array([8], dtype=np.int64), "tStep"),
             numpy_helper.from_array(matrix, "weights"), numpy_helper.from_array(bias, "bias")]
    graph = helper.make_graph(
        nodes, "ctc",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, ["N", "T", MELS]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["N", "T"])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T8", VOCABULARY + 1])], inits)
    save(helper.make_model(graph, opset_imports=OPSET, producer_name="tests"),
         os.path.join(folder, "onnx", "model_int8.onnx"), external="model_int8.onnx_data")
    # A Unigram-style list of [piece, score] with the blank as an added token.
    tokenizer = {"version": "1.0",
                 "added_tokens": [{"id": BLANK, "content": "<pad>", "special": True}],
                 "model": {"type": "Unigram", "unk_id": 0,
                           "vocab": [[sp.id_to_piece(i), -float(i)] for i in range(VOCABULARY)]}}
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f)


def main(out):
    sp = train(os.path.join(out, "spm"))
    term_ids = sp.encode(TERM)
    matrix, bias, bands = weights(term_ids)
    sherpa(os.path.join(out, "csukuangfj/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8"), sp, matrix, bias)
    onnx_community(os.path.join(out, "onnx-community/parakeet-ctc-0.6b-ONNX"), sp, matrix, bias)
    other = helper.make_graph([helper.make_node("Identity", ["features"], ["scores"])], "other",
                              [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["N", MELS, "T"])],
                              [helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["N", MELS, "T"])])
    save(helper.make_model(other, opset_imports=OPSET, producer_name="tests"), os.path.join(out, "other-names.onnx"))
    reference = {"term": TERM, "ids": term_ids, "tones": [band_centre(b) for b in bands],
                 "sentences": [{"text": s, "ids": sp.encode(s)} for s in SENTENCES]}
    with open(os.path.join(out, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(reference, f)


if __name__ == "__main__":
    main(sys.argv[1])
