"""Writes the tiny model sets of the additional recognisers for their tests and benchmark.

usage: make_extra_asr_graphs.py OUTPUT_FOLDER
       make_extra_asr_graphs.py --real-widths OUTPUT_FOLDER   (the benchmark's Cohere, SenseVoice, Paraformer and Canary sets)

Each set keeps the file names, feature names, types and shapes its engine reads; the weights are
drawn from a fixed seed and saved beside the set (weights.npz) for the numpy twin in
extra_asr_reference.py.
"""
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64


def feature(name, data_type, shape=None):
    entry = {"name": name, "type": "multiArray", "dataType": data_type}
    if shape:
        entry["shape"] = shape
    return entry


def write_folder(folder, description, model=None):
    os.makedirs(folder, exist_ok=True)
    description = dict(description, formatVersion=1)
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out, indent=2)
    if model is not None:
        onnx.checker.check_model(model, full_check=True)
        onnx.save_model(model, os.path.join(folder, "model.onnx"))


def init(name, value, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(value, dtype=dtype), name)


SENSE_VOICE_PIECES = ["<unk>", "<|en|>", "<|zh|>", "<|HAPPY|>", "<|withitn|>", "\u2581hel", "lo", "\u2581wor", "ld",
                      "s"]


def sense_voice(root, width=560, vocabulary=None, rank=None):
    """Preprocessor: the built-in filter bank with LFR 7/6 and CMVN. Encoder (the sherpa-onnx
    export's tensor names): four query rows picked by language and text_norm, then each frame
    below x_length projected to the vocabulary; frames past it give zeros (the blank). With
    `rank`, the projection is two factors through `rank` values (the benchmark's real-width set:
    real boundary tensors, little arithmetic inside)."""
    rng = np.random.default_rng(61104)
    pieces = vocabulary or SENSE_VOICE_PIECES
    size = len(pieces)
    shift = (-8.0 - 0.01 * np.arange(width) % 80).astype(np.float32)
    scale = (0.2 + 0.0005 * np.arange(width)).astype(np.float32)
    if rank:
        w_in = (rng.standard_normal((width, rank)) * 0.05).astype(np.float32)
        w_out = rng.standard_normal((rank, size)) * 0.3
        w_out = (w_out - w_out.mean(axis=0)).astype(np.float32)
    else:
        w = rng.standard_normal((width, size)) * 0.3
        w = (w - w.mean(axis=0)).astype(np.float32)  # a level common to all values moves no token
    query = (rng.standard_normal((16, size)) * 0.1).astype(np.float32)
    query[0, 1] = 40.0  # language 0: <|en|>
    query[3, 2] = 40.0  # language 3: <|zh|>
    query[15, 4] = 40.0  # text norm 15: <|withitn|>
    query[14, 3] = 40.0  # text norm 14: <|HAPPY|>
    os.makedirs(root, exist_ok=True)
    if rank:
        np.savez(os.path.join(root, "weights.npz"), w_in=w_in, w_out=w_out, query=query, shift=shift, scale=scale)
    else:
        np.savez(os.path.join(root, "weights.npz"), w=w, query=query, shift=shift, scale=scale)

    write_folder(os.path.join(root, "SenseVoicePreprocessor.mlmodelc"), {
        "inputs": [feature("waveform", "float32", [1, -1])],
        "outputs": [feature("features", "float32", [1, -1, width])],
        "program": {"builtin": "filterBank", "parameters": {
            "numMelBins": 80, "window": "hamming", "frameLengthMs": 25.0, "frameShiftMs": 10.0,
            "lfrWindow": 7, "lfrShift": 6, "cmvnShift": shift.tolist(), "cmvnScale": scale.tolist()}}})

    nodes = [
        helper.make_node("Concat", ["language", "language", "text_norm", "text_norm"], ["query_ids"], axis=0),
        helper.make_node("Gather", ["query", "query_ids"], ["query_rows"], axis=0),
        helper.make_node("Unsqueeze", ["query_rows", "axis0"], ["query_logits"]),
        helper.make_node("Shape", ["x"], ["x_shape"]),
        helper.make_node("Gather", ["x_shape", "one"], ["frames"], axis=0),
        helper.make_node("Range", ["zero", "frames", "one"], ["positions"]),
        helper.make_node("Cast", ["x_length"], ["length64"], to=I64),
        helper.make_node("Less", ["positions", "length64"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=F32),
        helper.make_node("Unsqueeze", ["valid_f", "axes02"], ["mask"]),
        helper.make_node("MatMul", ["x", "w"], ["projected"]),
        helper.make_node("Mul", ["projected", "mask"], ["frame_logits"]),
        helper.make_node("Concat", ["query_logits", "frame_logits"], ["logits"], axis=1),
    ]
    weights = [] if rank else [init("w", w)]
    if rank:
        nodes[10:11] = [helper.make_node("MatMul", ["x", "w_in"], ["reduced"]),
                        helper.make_node("MatMul", ["reduced", "w_out"], ["projected"])]
        weights = [init("w_in", w_in), init("w_out", w_out)]
    graph = helper.make_graph(
        nodes, "sense_voice",
        [helper.make_tensor_value_info("x", F32, [1, "T", width]),
         helper.make_tensor_value_info("x_length", I32, [1]),
         helper.make_tensor_value_info("language", I32, [1]),
         helper.make_tensor_value_info("text_norm", I32, [1])],
        [helper.make_tensor_value_info("logits", F32, [1, "P", size])],
        weights + [init("query", query), init("axis0", [0], np.int64), init("axes02", [0, 2], np.int64),
         init("one", 1, np.int64), init("zero", 0, np.int64)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    encoder = {
        "inputs": [feature("speech", "float32", [1, -1, width]), feature("speech_lengths", "int32", [1]),
                   feature("language", "int32", [1]), feature("textnorm", "int32", [1])],
        "outputs": [feature("ctc_logits", "float32", [1, -1, size])],
        "graphNames": {"speech": "x", "speech_lengths": "x_length", "textnorm": "text_norm", "ctc_logits": "logits"}}
    write_folder(os.path.join(root, "SenseVoiceSmall_int8.mlmodelc"), encoder, model)
    with open(os.path.join(root, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(i): piece for i, piece in enumerate(pieces)}, out, ensure_ascii=False)


PARAFORMER_PIECES = ["<blank>", "<s>", "</s>", "\u4f60", "\u597d", "\u2581hello", "wor@@", "ld", "\u4e16", "\u754c"]


def paraformer(root, pieces=None):
    """Preprocessor: the built-in filter bank with LFR 7/6 and the folder's am.mvn. Encoder:
    tanh(speech · W) on frames below speech_lengths, zeros after. Alpha predictor:
    sigmoid(enc_out · a + b). Decoder: each fired embedding · D plus the mean of the first elen
    encoder rows · M."""
    rng = np.random.default_rng(61140)
    pieces = pieces or PARAFORMER_PIECES
    size = len(pieces)
    width, dim = 560, 512
    shift = (-10.0 + 0.002 * np.arange(width)).astype(np.float32)
    scale = (0.25 + 0.0002 * np.arange(width)).astype(np.float32)
    w = rng.standard_normal((width, dim)) * 0.05
    w = (w - w.mean(axis=0)).astype(np.float32)
    a = (rng.standard_normal((dim, 1)) * 0.08).astype(np.float32)
    b = np.array([-0.9], dtype=np.float32)
    d = (rng.standard_normal((dim, size)) * 2.0).astype(np.float32)
    m = (rng.standard_normal((dim, size)) * 0.05).astype(np.float32)
    os.makedirs(root, exist_ok=True)
    np.savez(os.path.join(root, "weights.npz"), w=w, a=a, b=b, d=d, m=m, shift=shift, scale=scale)
    with open(os.path.join(root, "am.mvn"), "w", encoding="utf-8") as out:
        out.write("<Nnet>\n<Splice> 560 560\n[ 0 ]\n<AddShift> 560 560\n<LearnRateCoef> 0 [ "
                  + " ".join("%.9g" % v for v in shift) + " ]\n<Rescale> 560 560\n<LearnRateCoef> 0 [ "
                  + " ".join("%.9g" % v for v in scale) + " ]\n</Nnet>\n")
    pre = os.path.join(root, "ParaformerPreprocessor.mlmodelc")
    write_folder(pre, {
        "inputs": [feature("waveform", "float32", [1, -1])],
        "outputs": [feature("features", "float32", [1, -1, width])],
        "program": {"builtin": "filterBank", "parameters": {
            "numMelBins": 80, "window": "hamming", "lfrWindow": 7, "lfrShift": 6, "cmvnFile": "am.mvn"}}})
    import shutil
    shutil.copy(os.path.join(root, "am.mvn"), os.path.join(pre, "am.mvn"))

    def model(name, nodes, inputs, outputs, inits):
        graph = helper.make_graph(nodes, name, inputs, outputs, inits)
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)

    encoder = model("encoder", [
        helper.make_node("MatMul", ["speech", "w"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["activated"]),
        helper.make_node("Shape", ["speech"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["frames"], axis=0),
        helper.make_node("Range", ["zero", "frames", "one"], ["positions"]),
        helper.make_node("Cast", ["speech_lengths"], ["length64"], to=I64),
        helper.make_node("Less", ["positions", "length64"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=F32),
        helper.make_node("Unsqueeze", ["valid_f", "axes02"], ["mask"]),
        helper.make_node("Mul", ["activated", "mask"], ["enc_out"]),
    ], [helper.make_tensor_value_info("speech", F32, [1, "T", width]),
        helper.make_tensor_value_info("speech_lengths", I32, [1])],
        [helper.make_tensor_value_info("enc_out", F32, [1, "T", dim])],
        [init("w", w), init("one", 1, np.int64), init("zero", 0, np.int64), init("axes02", [0, 2], np.int64)])
    encoder_description = {"inputs": [feature("speech", "float32", [1, -1, width]), feature("speech_lengths", "int32", [1])],
                           "outputs": [feature("enc_out", "float32", [1, -1, dim])]}
    write_folder(os.path.join(root, "ParaformerEncoder_int8.mlmodelc"), encoder_description, encoder)
    alphas = model("alphas", [
        helper.make_node("MatMul", ["enc_out", "a"], ["scores"]),
        helper.make_node("Add", ["scores", "b"], ["biased"]),
        helper.make_node("Sigmoid", ["biased"], ["weights"]),
        helper.make_node("Squeeze", ["weights", "axis2"], ["alphas"]),
    ], [helper.make_tensor_value_info("enc_out", F32, [1, "T", dim])],
        [helper.make_tensor_value_info("alphas", F32, [1, "T"])],
        [init("a", a), init("b", b), init("axis2", [2], np.int64)])
    write_folder(os.path.join(root, "ParaformerCifAlphas.mlmodelc"), {
        "inputs": [feature("enc_out", "float32", [1, -1, dim])], "outputs": [feature("alphas", "float32", [1, -1])]}, alphas)
    decoder = model("decoder", [
        helper.make_node("ReduceSum", ["enc", "axis1"], ["total"], keepdims=1),
        helper.make_node("Cast", ["elen"], ["elen_f"], to=F32),
        helper.make_node("Max", ["elen_f", "one_f"], ["count"]),
        helper.make_node("Div", ["total", "count"], ["mean"]),
        helper.make_node("MatMul", ["mean", "m"], ["context"]),
        helper.make_node("MatMul", ["ac", "d"], ["tokens"]),
        helper.make_node("Add", ["tokens", "context"], ["logits"]),
    ], [helper.make_tensor_value_info("enc", F32, [1, 512, dim]), helper.make_tensor_value_info("ac", F32, [1, 128, dim]),
        helper.make_tensor_value_info("elen", I32, [1]), helper.make_tensor_value_info("tn", I32, [1])],
        [helper.make_tensor_value_info("logits", F32, [1, 128, size])],
        [init("d", d), init("m", m), init("axis1", [1], np.int64), init("one_f", [1.0])])
    write_folder(os.path.join(root, "ParaformerDecoder_int8.mlmodelc"), {
        "inputs": [feature("enc", "float32", [1, 512, dim]), feature("ac", "float32", [1, 128, dim]),
                   feature("elen", "int32", [1]), feature("tn", "int32", [1])],
        "outputs": [feature("logits", "float32", [1, 128, size])]}, decoder)
    with open(os.path.join(root, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(pieces, out, ensure_ascii=False)


CANARY_PIECES = ["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "<|pnc|>", "<|nopnc|>",
                 "<|startofcontext|>", "<|itn|>", "<|noitn|>", "<|notimestamp|>", "<|timestamp|>", "<|nodiarize|>",
                 "<|diarize|>", "<|en|>", "\u2581the", "\u2581cat", "\u2581sat", "\u2581on", "\u2581a", "\u2581mat", "s",
                 "\u2581dog", "\u2581ran", "ing", "\u2581fast", "\u2581and", "\u2581then", "\u2581slow", "ly",
                 "\u2581home", "."]
CANARY_CAPACITY = 24


def canary(root, pieces=None, capacity=CANARY_CAPACITY, rank=None):
    """Preprocessor: the built-in log-mel of the Parakeet family (128 bands, each normalised).
    Encoder: every eighth frame projected to 1024 values through tanh; encoder_length the frames
    kept. Decoder: at each position the sum of the embeddings of every token so far (ids mod 32)
    plus the mean of the valid encoder frames. Projection: hidden · P over 32 tokens.
    With `rank` (the benchmark's real-width set): `pieces` the vocabulary, ids mod 256, the
    projection two factors through `rank` values with the end token held below every other, so
    each window decodes to the decoder's capacity."""
    rng = np.random.default_rng(61101)
    pieces = pieces or CANARY_PIECES
    size, hidden = len(pieces), 1024
    modulus = min(size, 256) if rank else 32
    w = (rng.standard_normal((128, hidden)) * 0.1).astype(np.float32)
    e = (rng.standard_normal((modulus if rank else size, hidden)) * 0.3).astype(np.float32)
    os.makedirs(root, exist_ok=True)
    if rank:
        p_in = (rng.standard_normal((hidden, rank)) * 0.05).astype(np.float32)
        p_out = (rng.standard_normal((rank, size)) * 0.3).astype(np.float32)
        bias = np.zeros(size, dtype=np.float32)
        bias[3] = -1.0e4
        np.savez(os.path.join(root, "weights.npz"), w=w, e=e, p_in=p_in, p_out=p_out, bias=bias)
    else:
        p = (rng.standard_normal((hidden, size)) * 0.1).astype(np.float32)
        np.savez(os.path.join(root, "weights.npz"), w=w, e=e, p=p)

    write_folder(os.path.join(root, "Preprocessor.mlmodelc"), {
        "inputs": [feature("audio_signal", "float32", [1, 240000]), feature("audio_length", "int32", [1])],
        "outputs": [feature("processed", "float32", [1, 128, -1]), feature("processed_length", "int32", [1])],
        "program": {"builtin": "logMel", "parameters": {
            "nMels": 128, "nFFT": 512, "winLength": 400, "hopLength": 160, "preemph": 0.97, "normalize": "perFeature"}}})

    def model(name, nodes, inputs, outputs, inits):
        graph = helper.make_graph(nodes, name, inputs, outputs, inits)
        return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)

    encoder = model("encoder", [
        helper.make_node("Slice", ["features", "t0", "tEnd", "tAxis", "tStep"], ["kept"]),
        helper.make_node("Transpose", ["kept"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "w"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["activated"]),
        helper.make_node("Transpose", ["activated"], ["encoder"], perm=[0, 2, 1]),
        helper.make_node("Add", ["features_length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["encoder_length"]),
    ], [helper.make_tensor_value_info("features", F32, [1, 128, "F"]),
        helper.make_tensor_value_info("features_length", I32, [1])],
        [helper.make_tensor_value_info("encoder", F32, [1, hidden, "T"]),
         helper.make_tensor_value_info("encoder_length", I32, [1])],
        [init("w", w), init("t0", [0], np.int64), init("tEnd", [2 ** 62], np.int64), init("tAxis", [2], np.int64),
         init("tStep", [8], np.int64), init("seven", [7], np.int32), init("eight", [8], np.int32)])
    for name in ["Encoder", "EncoderInt8"]:
        write_folder(os.path.join(root, name + ".mlmodelc"), {
            "inputs": [feature("features", "float32", [1, 128, -1]), feature("features_length", "int32", [1])],
            "outputs": [feature("encoder", "float32", [1, hidden, -1]), feature("encoder_length", "int32", [1])]}, encoder)

    decoder = model("decoder", [
        helper.make_node("Cast", ["input_ids"], ["ids64"], to=I64),
        helper.make_node("Mod", ["ids64", "modulus"], ["ids"]),
        helper.make_node("Gather", ["e", "ids"], ["embedded"], axis=0),
        helper.make_node("Unsqueeze", ["decoder_mask", "axis2"], ["token_mask"]),
        helper.make_node("Mul", ["embedded", "token_mask"], ["kept"]),
        helper.make_node("CumSum", ["kept", "cum_axis"], ["history"]),
        helper.make_node("Unsqueeze", ["encoder_mask", "axis2"], ["frame_mask"]),
        helper.make_node("Mul", ["encoder_embeddings", "frame_mask"], ["valid"]),
        helper.make_node("ReduceSum", ["valid", "axis1"], ["total"], keepdims=1),
        helper.make_node("ReduceSum", ["encoder_mask"], ["count"], keepdims=0),
        helper.make_node("Div", ["total", "count"], ["context"]),
        helper.make_node("Add", ["history", "context"], ["decoder"]),
    ], [helper.make_tensor_value_info("input_ids", I32, [1, capacity]),
        helper.make_tensor_value_info("decoder_mask", F32, [1, capacity]),
        helper.make_tensor_value_info("encoder_embeddings", F32, [1, 188, hidden]),
        helper.make_tensor_value_info("encoder_mask", F32, [1, 188])],
        [helper.make_tensor_value_info("decoder", F32, [1, capacity, hidden])],
        [init("e", e), init("modulus", modulus, np.int64), init("axis1", [1], np.int64), init("axis2", [2], np.int64),
         init("cum_axis", 1, np.int64)])
    decoder_model = decoder
    for name in ["Decoder", "DecoderInt8"]:
        write_folder(os.path.join(root, name + ".mlmodelc"), {
            "inputs": [feature("input_ids", "int32", [1, capacity]), feature("decoder_mask", "float32", [1, capacity]),
                       feature("encoder_embeddings", "float32", [1, 188, hidden]), feature("encoder_mask", "float32", [1, 188])],
            "outputs": [feature("decoder", "float32", [1, capacity, hidden])]}, decoder_model)
    if rank:
        projection = model("projection", [helper.make_node("MatMul", ["hidden", "p_in"], ["reduced"]),
                                          helper.make_node("MatMul", ["reduced", "p_out"], ["scores"]),
                                          helper.make_node("Add", ["scores", "bias"], ["logits"])],
                           [helper.make_tensor_value_info("hidden", F32, [1, hidden])],
                           [helper.make_tensor_value_info("logits", F32, [1, size])],
                           [init("p_in", p_in), init("p_out", p_out), init("bias", bias)])
    else:
        projection = model("projection", [helper.make_node("MatMul", ["hidden", "p"], ["logits"])],
                           [helper.make_tensor_value_info("hidden", F32, [1, hidden])],
                           [helper.make_tensor_value_info("logits", F32, [1, size])], [init("p", p)])
    write_folder(os.path.join(root, "Projection.mlmodelc"), {
        "inputs": [feature("hidden", "float32", [1, hidden])], "outputs": [feature("logits", "float32", [1, size])]},
        projection)
    with open(os.path.join(root, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(i): piece for i, piece in enumerate(pieces)}, out, ensure_ascii=False)


COHERE_PIECES = (["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "\u2581the", "\u2581cat",
                  "\u2581sat", "\u2581on", "\u2581a", "\u2581mat", "s", "\u2581dog", "\u2581ran", "ing", "\u2581fast",
                  "<|emo:undefined|>", "\u2581and", "\u2581then", "\u2581slow", "ly", "\u2581home", ".", ",", "<0xE2>",
                  "<0x82>", "<0xAC>", "\u2581price", "\u2581five", "\u2581euro", "\u2581hello", "\u2581world", "ed",
                  "\u2581it", "\u2581was", "\u2581good", "\u2581day", "er", "\u2581we", "\u2581go", "\u2581now", "!",
                  "\u2581one", "\u2581two", "\u2581three", "\u2581four", "\u2581six", "\u2581seven"])
COHERE_SEQ, COHERE_LAYERS, COHERE_HEADS, COHERE_HEAD_DIM = 108, 8, 8, 128
COHERE_ENCODER_FRAMES = 438


def cohere_encoder(folder, width, seed=61120, output="hidden_states"):
    """Every eighth mel frame (438 of 3500) through tanh(frame · W + b): padded frames still carry
    values, so the cross mask matters."""
    rng = np.random.default_rng(seed)
    w = (rng.standard_normal((128, width)) * 0.15).astype(np.float32)
    b = (rng.standard_normal(width) * 0.5).astype(np.float32)
    graph = helper.make_graph([
        helper.make_node("Slice", ["input_features", "t0", "tEnd", "tAxis", "tStep"], ["kept"]),
        helper.make_node("Transpose", ["kept"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "w"], ["projected"]),
        helper.make_node("Add", ["projected", "b"], ["biased"]),
        helper.make_node("Tanh", ["biased"], [output]),
    ], "cohere_encoder",
        [helper.make_tensor_value_info("input_features", F32, [1, 128, 3500]),
         helper.make_tensor_value_info("feature_length", I32, [1])],
        [helper.make_tensor_value_info(output, F32, [1, COHERE_ENCODER_FRAMES, width])],
        [init("w", w), init("b", b), init("t0", [0], np.int64), init("tEnd", [2 ** 62], np.int64),
         init("tAxis", [2], np.int64), init("tStep", [8], np.int64)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    write_folder(folder, {
        "inputs": [feature("input_features", "float32", [1, 128, 3500]), feature("feature_length", "int32", [1])],
        "outputs": [feature(output, "float32", [1, COHERE_ENCODER_FRAMES, width])]}, model)
    return {"enc_w": w, "enc_b": b}


def cohere_decoder_inputs(width, static_mask, cache_type):
    """The decoder's description inputs; cache_type None leaves the caches' and masks' type undeclared."""
    def typed(name, shape):
        entry = {"name": name, "type": "multiArray", "shape": shape}
        if cache_type:
            entry["dataType"] = cache_type
        return entry
    inputs = [feature("input_id", "int32", [1, 1]), feature("position_id", "int32", [1, 1]),
              feature("encoder_hidden_states", "float32", [1, -1, width]), typed("cross_attention_mask", [1, 1, 1, -1]),
              typed("attention_mask", [1, 1, 1, COHERE_SEQ] if static_mask else [1, 1, 1, -1])]
    for kind in "kv":
        inputs += [typed("%s_cache_%d" % (kind, layer), [1, COHERE_HEADS, COHERE_SEQ, COHERE_HEAD_DIM])
                   for layer in range(COHERE_LAYERS)]
    return inputs


def cohere_decoder_io(width, vocabulary, static_mask):
    cache = [1, COHERE_HEADS, COHERE_SEQ, COHERE_HEAD_DIM]
    inputs = [helper.make_tensor_value_info("input_id", I32, [1, 1]),
              helper.make_tensor_value_info("position_id", I32, [1, 1]),
              helper.make_tensor_value_info("encoder_hidden_states", F32, [1, "E", width]),
              helper.make_tensor_value_info("cross_attention_mask", F32, [1, 1, 1, "E"]),
              helper.make_tensor_value_info("attention_mask", F32, [1, 1, 1, COHERE_SEQ if static_mask else "L"])]
    outputs = [helper.make_tensor_value_info("logits", F32, [1, 1, vocabulary])]
    for kind in "kv":
        inputs += [helper.make_tensor_value_info("%s_cache_%d" % (kind, l), F32, cache) for l in range(COHERE_LAYERS)]
        outputs += [helper.make_tensor_value_info("%s_cache_%d_out" % (kind, l), F32, cache) for l in range(COHERE_LAYERS)]
    return inputs, outputs


def cohere_decoder(folder, width, vocabulary, model_width, static_mask, cache_type, out_type, seed=61121):
    """A token embedding plus a position embedding; per layer the new key and value written at
    position_id into the caches, attention over all 108 positions under the self mask; attention
    over the encoder frames under the cross mask; logits from their sum. Every token hangs on the
    caches of earlier steps and on both masks."""
    rng = np.random.default_rng(seed)
    x_dim, inner = model_width, COHERE_HEADS * COHERE_HEAD_DIM
    weights = {
        "emb": rng.standard_normal((vocabulary, x_dim)) * 1.0,
        "pos": rng.standard_normal((COHERE_SEQ, x_dim)) * 0.5,
        "wqc": rng.standard_normal((x_dim, width)) * 0.8,
        "wco": rng.standard_normal((width, x_dim)) * 2.0,
        "p": rng.standard_normal((x_dim, vocabulary)) * 1.5,
        "bias": np.zeros(vocabulary),
        # Later frames, padding included, draw the most attention unless the cross mask blocks them.
        "frame_bias": np.linspace(0.0, 25.0, COHERE_ENCODER_FRAMES),
    }
    weights["bias"][:5] = -60.0  # the end token and the other specials never win here
    for layer in range(COHERE_LAYERS):
        for name in ("wq", "wk", "wv"):
            weights["%s%d" % (name, layer)] = rng.standard_normal((x_dim, inner)) * (1.0 / np.sqrt(x_dim))
        weights["wo%d" % layer] = rng.standard_normal((inner, x_dim)) * (0.8 / np.sqrt(inner))
    weights = {k: v.astype(np.float32) for k, v in weights.items()}

    nodes = [
        helper.make_node("Cast", ["input_id"], ["id64"], to=I64),
        helper.make_node("Mod", ["id64", "vocabulary"], ["token"]),
        helper.make_node("Gather", ["emb", "token"], ["token_emb"], axis=0),  # [1, 1, X]
        helper.make_node("Cast", ["position_id"], ["pos64"], to=I64),
        helper.make_node("Gather", ["pos", "pos64"], ["pos_emb"], axis=0),
        helper.make_node("Add", ["token_emb", "pos_emb"], ["x"]),
        helper.make_node("Reshape", ["pos64", "shape1"], ["pos_flat"]),
        helper.make_node("Equal", ["positions", "pos_flat"], ["at"]),
        helper.make_node("Cast", ["at"], ["at_f"], to=F32),
        helper.make_node("Reshape", ["at_f", "slot_shape"], ["slot"]),  # [1, 1, 108, 1]
        helper.make_node("Sub", ["one_f", "slot"], ["keep"]),
    ]
    if static_mask:
        nodes.append(helper.make_node("Identity", ["attention_mask"], ["self_mask"]))
    else:
        nodes += [
            helper.make_node("Shape", ["attention_mask"], ["mask_shape"]),
            helper.make_node("Slice", ["mask_shape", "three", "four"], ["mask_length"]),
            helper.make_node("Sub", ["seq", "mask_length"], ["missing"]),
            helper.make_node("Concat", ["zeros7", "missing"], ["pads"], axis=0),
            helper.make_node("Pad", ["attention_mask", "pads", "blocked"], ["self_mask"]),
        ]
    contexts = []
    for l in range(COHERE_LAYERS):
        for kind in "kv":
            nodes += [
                helper.make_node("MatMul", ["x", "w%s%d" % (kind, l)], ["%s_new_flat%d" % (kind, l)]),
                helper.make_node("Reshape", ["%s_new_flat%d" % (kind, l), "head_shape"], ["%s_heads%d" % (kind, l)]),
                helper.make_node("Transpose", ["%s_heads%d" % (kind, l)], ["%s_new%d" % (kind, l)], perm=[0, 2, 1, 3]),
                helper.make_node("Mul", ["%s_cache_%d" % (kind, l), "keep"], ["%s_kept%d" % (kind, l)]),
                helper.make_node("Mul", ["%s_new%d" % (kind, l), "slot"], ["%s_placed%d" % (kind, l)]),
                helper.make_node("Add", ["%s_kept%d" % (kind, l), "%s_placed%d" % (kind, l)], ["%s_cache_%d_out" % (kind, l)]),
            ]
        nodes += [
            helper.make_node("MatMul", ["x", "wq%d" % l], ["q_flat%d" % l]),
            helper.make_node("Reshape", ["q_flat%d" % l, "head_shape"], ["q_heads%d" % l]),
            helper.make_node("Transpose", ["q_heads%d" % l], ["q%d" % l], perm=[0, 2, 1, 3]),  # [1, 8, 1, 128]
            helper.make_node("Transpose", ["k_cache_%d_out" % l], ["kt%d" % l], perm=[0, 1, 3, 2]),
            helper.make_node("MatMul", ["q%d" % l, "kt%d" % l], ["raw%d" % l]),  # [1, 8, 1, 108]
            helper.make_node("Mul", ["raw%d" % l, "scale"], ["scaled%d" % l]),
            helper.make_node("Add", ["scaled%d" % l, "self_mask"], ["masked%d" % l]),
            helper.make_node("Softmax", ["masked%d" % l], ["attn%d" % l], axis=-1),
            helper.make_node("MatMul", ["attn%d" % l, "v_cache_%d_out" % l], ["ctx_heads%d" % l]),  # [1, 8, 1, 128]
            helper.make_node("Transpose", ["ctx_heads%d" % l], ["ctx_t%d" % l], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", ["ctx_t%d" % l, "flat_shape"], ["ctx_flat%d" % l]),
            helper.make_node("MatMul", ["ctx_flat%d" % l, "wo%d" % l], ["ctx%d" % l]),
        ]
        contexts.append("ctx%d" % l)
    nodes += [
        helper.make_node("Sum", contexts, ["self_ctx"]),
        helper.make_node("MatMul", ["x", "wqc"], ["qc"]),  # [1, 1, D]
        helper.make_node("Transpose", ["encoder_hidden_states"], ["enc_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["qc", "enc_t"], ["cross_raw"]),  # [1, 1, E]
        helper.make_node("Reshape", ["cross_attention_mask", "cross_shape"], ["cross_mask3"]),
        helper.make_node("Add", ["cross_raw", "frame_bias"], ["cross_biased"]),
        helper.make_node("Add", ["cross_biased", "cross_mask3"], ["cross_masked"]),
        helper.make_node("Softmax", ["cross_masked"], ["cross_attn"], axis=-1),
        helper.make_node("MatMul", ["cross_attn", "encoder_hidden_states"], ["cross_ctx_d"]),
        helper.make_node("MatMul", ["cross_ctx_d", "wco"], ["cross_ctx"]),
        helper.make_node("Sum", ["x", "self_ctx", "cross_ctx"], ["h"]),
        helper.make_node("MatMul", ["h", "p"], ["scores"]),
        helper.make_node("Add", ["scores", "bias"], ["logits"]),
    ]
    inits = [init(k, v) for k, v in weights.items()] + [
        init("vocabulary", vocabulary, np.int64), init("positions", np.arange(COHERE_SEQ), np.int64),
        init("shape1", [1], np.int64), init("slot_shape", [1, 1, COHERE_SEQ, 1], np.int64), init("one_f", 1.0),
        init("head_shape", [1, 1, COHERE_HEADS, COHERE_HEAD_DIM], np.int64),
        init("flat_shape", [1, 1, COHERE_HEADS * COHERE_HEAD_DIM], np.int64),
        init("scale", 1.0 / np.sqrt(COHERE_HEAD_DIM)), init("cross_shape", [1, 1, -1], np.int64)]
    if not static_mask:
        inits += [init("three", [3], np.int64), init("four", [4], np.int64), init("seq", [COHERE_SEQ], np.int64),
                  init("zeros7", [0] * 7, np.int64), init("blocked", -10000.0)]
    inputs, outputs = cohere_decoder_io(width, vocabulary, static_mask)
    graph = helper.make_graph(nodes, "cohere_decoder", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    described_outputs = [feature("logits", "float32", [1, 1, vocabulary])]
    for kind in "kv":
        for layer in range(COHERE_LAYERS):
            entry = {"name": "%s_cache_%d_out" % (kind, layer), "type": "multiArray",
                     "shape": [1, COHERE_HEADS, COHERE_SEQ, COHERE_HEAD_DIM]}
            if out_type:
                entry["dataType"] = out_type
            described_outputs.append(entry)
    write_folder(folder, {"inputs": cohere_decoder_inputs(width, static_mask, cache_type),
                          "outputs": described_outputs}, model)
    return weights


def cohere_scripted_decoder(folder, script, width, vocabulary, drop=()):
    """Scores from a table by position_id; the caches come back as they went in. `drop` leaves
    outputs out of the graph."""
    table = np.full((COHERE_SEQ, vocabulary), -1.0, dtype=np.float32)
    for step, scores in script.items():
        for token, score in scores.items():
            table[step, token] = score
    nodes = [helper.make_node("Cast", ["position_id"], ["pos64"], to=I64),
             helper.make_node("Gather", ["script", "pos64"], ["logits"], axis=0)]
    inputs, outputs = cohere_decoder_io(width, vocabulary, True)
    for kind in "kv":
        nodes += [helper.make_node("Identity", ["%s_cache_%d" % (kind, l)], ["%s_cache_%d_out" % (kind, l)])
                  for l in range(COHERE_LAYERS)]
    outputs = [o for o in outputs if o.name not in drop]
    nodes = [n for n in nodes if n.output[0] not in drop]
    inits = [] if "logits" in drop else [init("script", table)]
    graph = helper.make_graph(nodes, "cohere_scripted", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    write_folder(folder, {"inputs": cohere_decoder_inputs(width, True, "float32"),
                          "outputs": [feature(o.name, "float32") for o in outputs]}, model)


def cohere(root, width=32, model_width=16, pieces=None):
    """Encoder and both decoder builds (float32 caches) in `root`; a float16 set whose caches
    declare no type in `root`-fp16; scripted decoders under `root`-scripted."""
    pieces = pieces or COHERE_PIECES
    vocabulary = len(pieces) if isinstance(pieces, list) else pieces
    weights = cohere_encoder(os.path.join(root, "cohere_encoder.mlmodelc"), width)
    weights.update(cohere_decoder(os.path.join(root, "cohere_decoder_cache_external_v2.mlmodelc"), width, vocabulary,
                                  model_width, True, "float32", "float32"))
    cohere_decoder(os.path.join(root, "cohere_decoder_cache_external.mlmodelc"), width, vocabulary, model_width,
                   False, "float32", "float32")
    np.savez(os.path.join(root, "weights.npz"), **weights)
    with open(os.path.join(root, "vocab.json"), "w", encoding="utf-8") as out:
        if isinstance(pieces, list):
            json.dump({str(i): piece for i, piece in enumerate(pieces)}, out, ensure_ascii=False)
        else:
            json.dump({str(i): "\u2581w%d" % i for i in range(pieces)}, out)
    if not isinstance(pieces, list):
        return
    half = root + "-fp16"
    os.makedirs(half, exist_ok=True)
    for name in ("vocab.json", "weights.npz"):
        shutil.copy(os.path.join(root, name), os.path.join(half, name))
    cohere_encoder(os.path.join(half, "cohere_encoder.mlmodelc"), width)
    cohere_decoder(os.path.join(half, "cohere_decoder_cache_external_v2.mlmodelc"), width, vocabulary, model_width,
                   True, None, "float16")
    scripted = root + "-scripted"
    # Ends: end tokens while the prompt is fed (ignored), then tokens 30, 31, 30, 31, … up to an
    # end token at step 40. Empty: the end token is the first choice after the prompt.
    ends = {s: {20: 5.0} for s in range(COHERE_SEQ)}
    ends.update({2: {3: 9.0}, 8: {3: 9.0}, 40: {3: 9.0}})
    for s in range(9, 40):
        ends[s] = {30 + (s - 9) % 2: 5.0, 33: 4.0}
    scripts = {"ends": (ends, ()), "empty": ({9: {3: 9.0}}, ()), "no-logits": ({}, ("logits",)),
               "no-cache": ({}, ("v_cache_3_out",))}
    cohere_encoder(os.path.join(scripted, "no-hidden", "cohere_encoder.mlmodelc"), width, output="encoder_output")
    for name, (script, drop) in scripts.items():
        cohere_scripted_decoder(os.path.join(scripted, name, "cohere_decoder_cache_external_v2.mlmodelc"), script,
                                width, vocabulary, drop)


def main(arguments):
    if arguments[0] == "--real-widths":
        # The benchmark's Cohere set: the tensors that cross the model boundary at their real
        # sizes (encoder output 438 × 1280, 16,384 logits, eight layers of [1, 8, 108, 128] caches).
        root = arguments[1]
        cohere(os.path.join(root, "cohere"), width=1280, model_width=256, pieces=16384)
        # SenseVoice: [1, T, 560] features in, [1, T + 4, 25055] logits out.
        sense_voice(os.path.join(root, "sensevoice"), vocabulary=SENSE_VOICE_PIECES
                    + ["\u2581w%d" % i for i in range(25055 - len(SENSE_VOICE_PIECES))], rank=64)
        # Paraformer: its real widths throughout (560, 512) and an 8,404-token vocabulary.
        paraformer(os.path.join(root, "paraformer"),
                   PARAFORMER_PIECES + ["w%d" % i for i in range(8404 - len(PARAFORMER_PIECES))])
        # Canary: [1, 240000] audio, [1, 128, 1501] features, [1, 1024, 188] encoder output, a
        # decoder over 128 positions and a projection to 16,384 logits run at every one of them.
        canary(os.path.join(root, "canary"), CANARY_PIECES + ["\u2581w%d" % i for i in range(16384 - len(CANARY_PIECES))],
               capacity=128, rank=64)
        with open(os.path.join(root, "stamp"), "w", encoding="utf-8") as out:
            out.write("done\n")
        return
    root = arguments[0]
    sense_voice(os.path.join(root, "sensevoice"))
    paraformer(os.path.join(root, "paraformer"))
    canary(os.path.join(root, "canary"))
    cohere(os.path.join(root, "cohere"))
    with open(os.path.join(root, "stamp"), "w", encoding="utf-8") as out:
        out.write("done\n")


if __name__ == "__main__":
    main(sys.argv[1:])
