"""A numpy twin of the two neural grapheme-to-phoneme decoders used by the tests.

It reads the mixing graphs' constants from the model folders the test wrote and runs its own
greedy loop, building every input from the rules for the models' contracts:
  argv[1], a JSON file: {"kind": "g2p", "folder": ..., "words": [...]}
      or {"kind": "multilingual", "folder": ..., "requests": [[word, code], ...]}
  stdout: a JSON list with one phoneme list (or null) per word.
"""
import json
import sys

import numpy as np
import onnx
import onnx.numpy_helper


def constants(model_path):
    model = onnx.load(model_path)
    return {t.name: onnx.numpy_helper.to_array(t) for t in model.graph.initializer}


def g2p(folder, words):
    with open(f"{folder}/g2p_vocab.json", encoding="utf-8") as f:
        vocab = json.load(f)
    graphemes = {k: v for k, v in vocab["grapheme_to_id"].items() if len(k) == 1}
    phonemes = {}
    for key, value in vocab["id_to_phoneme"].items():
        try:
            phonemes[int(key)] = value
        except ValueError:
            pass
    bos, eos, unk = vocab.get("bos_token_id", 1), vocab.get("eos_token_id", 2), vocab.get("unk_token_id", 3)
    c = constants(f"{folder}/G2PDecoder.mlmodelc/model.onnx")
    depth = int(c["depth"][0])
    results = []
    for word in words:
        # The words the tests use are single code points per character.
        input_ids = np.array([[bos] + [graphemes.get(ch, unk) for ch in word] + [eos]], dtype=np.int64)
        hidden = input_ids.astype(np.float32)  # the encoder graph casts its ids
        out = [bos]
        for _ in range(64):
            length = len(out)
            ids = np.array([out], dtype=np.int64)
            positions = np.arange(2, length + 2, dtype=np.int64)[None, :]
            mask = np.triu(np.full((length, length), -10000.0, dtype=np.float32), k=1)[None]
            enc = int(hidden.sum())
            mask_q = int(mask.sum()) // 10000 if mask.sum() >= 0 else -(int(-mask.sum()) // 10000)
            values = ids * int(c["c7"][0]) + positions * int(c["c13"][0]) + enc * int(c["c5"][0]) \
                + mask_q * int(c["c3"][0]) + int(c["big"][0])
            logits = np.eye(depth, dtype=np.float32)[values % depth]
            nxt = int(np.argmax(logits[0, length - 1]))
            if nxt == eos:
                break
            out.append(nxt)
        symbols = [phonemes[i] for i in out if i not in (0, bos, eos, unk) and i in phonemes]
        results.append(symbols or None)
    return results


def multilingual(folder, requests):
    c = constants(f"{folder}/MultilingualG2PDecoder.mlmodelc/model.onnx")
    results = []
    for word, code in requests:
        data = f"<{code}>: {word}".encode("utf-8")
        input_ids = np.array([[b + 3 for b in data]], dtype=np.int64)
        mask = np.ones_like(input_ids)
        hidden = (input_ids * mask).astype(np.float32)
        seq = [0]
        for _ in range(128):
            ids = np.array([seq], dtype=np.int64)
            values = ids * int(c["c7"][0]) + int(hidden.sum()) * int(c["c5"][0]) \
                + int(mask.sum()) * int(c["c11"][0]) + int(c["big"][0])
            v = values % int(c["m27"][0])
            chosen = np.where(v == int(c["c26"][0]), 1, v + int(c["c100"][0]))
            logits = np.eye(int(c["depth"][0]), dtype=np.float32)[chosen]
            nxt = int(np.argmax(logits[0, len(seq) - 1]))
            if nxt == 1:
                break
            seq.append(nxt)
        raw = bytes(i - 3 for i in seq[1:] if 3 <= i <= 258)
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = ""
        results.append([ch for ch in text if not ch.isspace()] if text else None)
    return results


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    if request["kind"] == "g2p":
        print(json.dumps(g2p(request["folder"], request["words"])))
    else:
        print(json.dumps(multilingual(request["folder"], request["requests"])))


if __name__ == "__main__":
    main()
