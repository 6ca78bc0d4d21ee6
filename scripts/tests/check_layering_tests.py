#!/usr/bin/env python3
"""What scripts/check-layering counts as a library, a dependency and a ring, on small trees."""

import contextlib
import importlib.machinery
import importlib.util
import io
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "check-layering"
loader = importlib.machinery.SourceFileLoader("check_layering", str(SCRIPT))
spec = importlib.util.spec_from_loader("check_layering", loader)
layering = importlib.util.module_from_spec(spec)
loader.exec_module(layering)


def checkout(files):
    """A checkout whose sources hold `files` ({path under Sources: [headers it includes]})."""
    folder = tempfile.TemporaryDirectory()
    sources = pathlib.Path(folder.name) / "app/MainApp/Sources"
    for path, headers in files.items():
        target = sources / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("".join(f'#include "{h}"\n' for h in headers) + "int x;\n")
    return folder


def check(files):
    """The exit status and the printed lines for a checkout holding `files`."""
    with checkout(files) as root, contextlib.redirect_stdout(io.StringIO()) as out:
        status = layering.main(["check-layering", root])
    return status, out.getvalue().splitlines()


class Verdicts(unittest.TestCase):
    def test_trees(self):
        # name, files, expected status, a line the report must hold
        cases = [
            ("one direction", {
                "Support/Files.h": [],
                "Audio/Wav.h": ["Support/Files.h"],
                "Audio/Store/Store.h": ["Audio/Wav.h", "Support/Files.h"],
            }, 0, "rings of libraries: 0"),
            ("a pair", {
                "Audio/Wav.h": ["Capture/Tap.h"],
                "Capture/Tap.h": ["Audio/Wav.h"],
            }, 1, "  Audio <-> Capture"),
            # No two of these include each other: a check of pairs alone would pass it.
            ("a ring of three", {
                "ASR/Engine.h": ["Diarization/Turns.h"],
                "Diarization/Turns.h": ["Meetings/Database/Rows.h"],
                "Meetings/Database/Rows.h": ["ASR/Engine.h"],
            }, 1, "  3 libraries: ASR, Diarization, Meetings/Database"),
            ("a subfolder is a library of its own", {
                "Audio/Wav.cpp": ["Audio/Store/Store.h"],
                "Audio/Store/Store.h": ["Audio/Wav.h"],
                "Audio/Wav.h": [],
            }, 1, "  Audio <-> Audio/Store"),
            ("includes inside one library are no dependency", {
                "Naming/Voices/A.h": ["Naming/Voices/B.h"],
                "Naming/Voices/B.h": ["Naming/Voices/A.h"],
            }, 0, "libraries that include each other: 0"),
            ("a header that is not ours is ignored", {
                "Audio/Wav.cpp": ["Vocalbrook/VAD/VadManager.h", "Capture/Missing.h"],
                "Capture/Tap.h": ["Audio/Wav.h"],
                "Audio/Wav.h": [],
            }, 0, "rings of libraries: 0"),
        ]
        for name, files, status, line in cases:
            with self.subTest(name):
                got, lines = check(files)
                self.assertEqual(got, status, "\n".join(lines))
                self.assertIn(line, lines)

    def test_a_ring_names_an_including_file_of_each_step(self):
        _, lines = check({
            "ASR/Engine.h": ["Diarization/Turns.h"],
            "Diarization/Turns.h": [],
            "Diarization/Turns.cpp": ["Meetings/Database/Rows.h"],
            "Meetings/Database/Rows.h": ["ASR/Engine.h"],
        })
        for step in ["ASR/Engine.h -> Diarization/Turns.h", "Diarization/Turns.cpp -> Meetings/Database/Rows.h",
                     "Meetings/Database/Rows.h -> ASR/Engine.h"]:
            self.assertIn(f"    {step}", lines)

    def test_a_long_chain_does_not_exhaust_the_stack(self):
        # More libraries than Python's default recursion depth, each including the next, the last
        # including the first.
        count = 1200
        files = {f"Area{i}/A.h": [f"Area{(i + 1) % count}/A.h"] for i in range(count)}
        status, lines = check(files)
        self.assertEqual(status, 1)
        self.assertIn("rings of libraries: 1", lines)

    def test_a_folder_without_sources_is_refused(self):
        with tempfile.TemporaryDirectory() as root, contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(layering.main(["check-layering", root]), 2)


if __name__ == "__main__":
    unittest.main()
