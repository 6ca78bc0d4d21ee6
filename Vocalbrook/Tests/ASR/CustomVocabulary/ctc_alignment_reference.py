"""Best keyword alignment per row, by trying every alignment: the reference for the CTC keyword table.

usage: ctc_alignment_reference.py CASES_JSON
Each case holds "frames" (log-probabilities, one list per frame), "keyword" (ids, -1 a wildcard)
and "blank". For every row t = 0 ... T the answer is the highest sum of emissions over the
alignments that start at some frame with the first keyword symbol, end by row t having taken every
keyword symbol (possibly followed by blank frames), with blanks between symbols optional except
between two equal ids and between two wildcards. Prints a JSON list per case of [score, first
frame, one past the last keyword frame] per row, or null where nothing aligns.
"""
import json
import sys


def emission(frame, symbol, blank):
    kind, value = symbol
    if kind == "wildcard":
        return 0.0
    if kind == "blank":
        return frame[blank] if 0 <= blank < len(frame) else 0.0
    return frame[value] if 0 <= value < len(frame) else None


def rows(case):
    frames, keyword, blank = case["frames"], case["keyword"], case["blank"]
    # blank, k1, blank, k2, ..., kN, blank
    states = [("blank", None)]
    for token in keyword:
        states.append(("wildcard", None) if token == -1 else ("token", token))
        states.append(("blank", None))
    last_state = len(states) - 1

    def may_skip_into(state):
        if state < 3 or state % 2 == 0:
            return False
        here, before = states[state], states[state - 2]
        if here[0] == "wildcard":
            return before[0] != "wildcard"
        return before[0] == "wildcard" or before[1] != here[1]

    answers = []
    for t in range(len(frames) + 1):
        best = None

        def walk(frame, state, score, first, last):
            nonlocal best
            if frame == t:
                if state >= last_state - 1 and (best is None or score > best[0]):
                    best = [score, first, last]
                return
            for step in (0, 1, 2):
                following = state + step
                if following > last_state or (step == 2 and not may_skip_into(following)):
                    continue
                value = emission(frames[frame], states[following], blank)
                if value is None:
                    continue
                walk(frame + 1, following, score + value, first, frame + 1 if following % 2 == 1 else last)

        for start in range(t):
            value = emission(frames[start], states[1], blank)
            if value is not None:
                walk(start + 1, 1, value, start, start + 1)
        answers.append(best)
    return answers


def main(path):
    with open(path, encoding="utf-8") as cases_file:
        cases = json.load(cases_file)
    print(json.dumps([rows(case) for case in cases]))


if __name__ == "__main__":
    main(sys.argv[1])
