#!/usr/bin/python3
"""A plain transcription of the timeline's segment rules over one whole prediction matrix.

Usage: timeline_reference.py PREDICTIONS.f32 S ONSET OFFSET ONPAD OFFPAD MINON MINOFF
Prints one line per finished segment: slot start end activity (sigmoid activity).
The whole matrix is one finalized block followed by an empty tentative block that adds the
trailing segment, and then everything is final: what a session's end leaves.
"""
import sys

import numpy as np


def segments(values, onset, offset, onpad, offpad, minon, minoff):
    out = []
    n = len(values)
    min_len = onpad + offpad + minon
    horizon = n - minoff - onpad - offpad
    speaking = False
    pending = False
    start = end = None
    act_sum, act_count = np.float32(0), 0
    run_start, run_sum, run_count = None, np.float32(0), 0
    for t, x in enumerate(values):
        x = np.float32(x)
        if speaking:
            if x >= offset:
                run_count += 1
                run_sum = np.float32(run_sum + x)
                continue
            speaking = False
            e = t + offpad
            if e >= run_start + min_len:
                end = e
                act_sum = np.float32(act_sum + run_sum)
                act_count += run_count
                pending = True
            else:
                pending = end is not None and start is not None and end >= start + min_len
        elif x > onset:
            speaking = True
            run_start = t - onpad
            run_count, run_sum = 1, x
            if pending and end + minoff < run_start:
                out.append((start, end, act_sum, act_count))
                act_sum, act_count = np.float32(0), 0
                start = run_start
            elif not pending:
                start = run_start
            pending = False
    if pending and end < horizon:
        out.append((start, end, act_sum, act_count))
        pending = False
        act_sum, act_count = np.float32(0), 0
    # The empty tentative block at the session's end, then everything is final.
    if pending:
        out.append((start, end, act_sum, act_count))
    elif speaking:
        e = n + offpad
        if e >= start + min_len:
            if e >= run_start + min_len:
                out.append((start, e, np.float32(act_sum + run_sum), act_count + run_count))
            else:
                out.append((start, end, act_sum, act_count))
    return out


def main():
    path = sys.argv[1]
    s = int(sys.argv[2])
    onset, offset = float(np.float32(sys.argv[3])), float(np.float32(sys.argv[4]))
    onpad, offpad, minon, minoff = (int(v) for v in sys.argv[5:9])
    matrix = np.fromfile(path, dtype=np.float32).reshape(-1, s)
    for slot in range(s):
        for start, end, total, count in segments(matrix[:, slot], np.float32(onset), np.float32(offset),
                                                 onpad, offpad, minon, minoff):
            activity = np.float32(total / np.float32(count)) if count >= 1 else np.float32(0)
            print(slot, start, end, repr(float(activity)))


if __name__ == "__main__":
    main()
