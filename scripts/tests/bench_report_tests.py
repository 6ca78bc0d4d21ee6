#!/usr/bin/env python3
"""The report's reading of BENCH lines and its verdicts (scripts/bench-report)."""

import importlib.machinery
import importlib.util
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "bench-report"
loader = importlib.machinery.SourceFileLoader("bench_report", str(SCRIPT))
spec = importlib.util.spec_from_loader("bench_report", loader)
report = importlib.util.module_from_spec(spec)
loader.exec_module(report)


class Lines(unittest.TestCase):
    def test_verdicts(self):
        # line, expected (figure, value, unit, op, target, reference, met)
        cases = [
            ("BENCH search palette_p95 13.4 ms target < 50", ("palette_p95", 13.4, "ms", "<", 50, "", True)),
            ("BENCH search palette_max 150 ms target < 150", ("palette_max", 150, "ms", "<", 150, "", False)),
            ("BENCH asr outside 5 % target <= 5", ("outside", 5, "%", "<=", 5, "", True)),
            ("BENCH chunking speedup_4 1.24 x target >= 2.5 ref 1 worker",
             ("speedup_4", 1.24, "x", ">=", 2.5, "1 worker", False)),
            ("BENCH chunking speedup_4 2.5 x target >= 2.5 ref 1 worker", ("speedup_4", 2.5, "x", ">=", 2.5, "1 worker", True)),
            ("BENCH offload rate 3e2 MB/s target > 300", ("rate", 300, "MB/s", ">", 300, "", False)),
            ("BENCH vault seal_ratio 1.08 x ref plain write", ("seal_ratio", 1.08, "x", None, None, "plain write", None)),
            ("BENCH ops append 0.21 ms", ("append", 0.21, "ms", None, None, "", None)),
            ("\x1b[mBENCH ops since/1 1.3e+09 ns", ("since/1", 1.3e9, "ns", None, None, "", None)),
            ("BENCH home update -1 ms target < 16", ("update", -1, "ms", "<", 16, "", True)),
            ("BENCH x nan_figure nan ms target < 1", ("nan_figure", float("nan"), "ms", "<", 1, "", False)),
        ]
        for line, (figure, value, unit, op, target, reference, met) in cases:
            with self.subTest(line=line):
                parsed = report.parse_line(line)
                self.assertIsNotNone(parsed)
                self.assertEqual(parsed.figure, figure)
                if value == value:
                    self.assertAlmostEqual(parsed.value, value)
                self.assertEqual((parsed.unit, parsed.op, parsed.target, parsed.reference), (unit, op, target, reference))
                self.assertEqual(parsed.met, met)

    def test_other_lines_are_not_figures(self):
        for line in ["", "BENCH", "BENCH search palette_p95", "BENCH search p95 fast ms target < 50",
                     "BENCH search p95 1 ms target ≤ 50", "BENCH search p95 1 ms target < many",
                     "  BENCH search p95 1 ms", "palette p95 13.4 ms (target < 50)", "BENCHMARK BM_Open 3 ms"]:
            with self.subTest(line=line):
                self.assertIsNone(report.parse_line(line))


class Runs(unittest.TestCase):
    output = "\n".join([
        "search, 10,000 meetings",
        "BENCH search palette_p95 13.4 ms target < 50",
        "BENCH search common_words_p95 267 ms target < 50",
        "BENCH search rare_ratio 0.9 x ref plain statements",
        "done",
    ])

    def test_a_run_gives_its_figures_and_counts_the_missed(self):
        outcome = report.outcome_from_run("bench_search", self.output, 0, False, 3.0, 60)
        self.assertEqual(outcome.status, "ok")
        self.assertEqual([f.met for f in outcome.figures], [True, False, None])
        text, missed, broken = report.summary([outcome])
        self.assertEqual((missed, broken), (1, 0))
        self.assertEqual(text, "1 of 2 targets missed")
        table = report.render([outcome])
        self.assertIn("MISSED", table)
        self.assertIn("plain statements", table)
        self.assertTrue(table.endswith("1 of 2 targets missed"))

    def test_failed_and_timed_out_runs_are_rows(self):
        failed = report.outcome_from_run("bench_assistant_api", "bench_assistant_api: the API server could not listen on 127.0.0.1.\n",
                                         2, False, 0.1, 60)
        late = report.outcome_from_run("bench_asr", "BENCH asr outside_10 4.1 % target < 5\n", 124, True, 60, 60)
        silent = report.outcome_from_run("bench_ui", "ratio 1.2\n", 0, False, 1, 60)
        self.assertEqual((failed.status, late.status, silent.status), ("failed", "timed out", "ok"))
        self.assertIn("could not listen", failed.detail)
        self.assertEqual(len(late.figures), 1)  # what it printed before the limit still counts
        rows = report.table_rows([failed, late, silent])
        self.assertIn(["bench_assistant_api", "-", "FAILED", "", "", failed.detail], rows)
        self.assertIn(["bench_asr", "-", "TIMED OUT", "", "", "after 60 s"], rows)
        self.assertIn(["bench_ui", "-", "", "", "", "printed no BENCH line"], rows)
        text, missed, broken = report.summary([failed, late, silent])
        self.assertEqual((missed, broken), (0, 2))
        self.assertEqual(text, "0 of 1 targets missed; 2 of 3 benchmarks failed or timed out")


class Selection(unittest.TestCase):
    names = ["bench_asr", "bench_meeting_detail", "bench_meeting_ops", "bench_meetings_db", "bench_search"]

    def test_names_and_patterns(self):
        cases = [([], self.names), (["search"], ["bench_search"]), (["bench_asr", "search"], ["bench_asr", "bench_search"]),
                 (["meeting_*"], ["bench_meeting_detail", "bench_meeting_ops"]), (["asr", "bench_asr"], ["bench_asr"])]
        for patterns, expected in cases:
            with self.subTest(patterns=patterns):
                self.assertEqual(report.selected(self.names, patterns), expected)

    def test_an_unknown_name_stops_the_report(self):
        with self.assertRaises(SystemExit):
            report.selected(self.names, ["nothing_like_this"])


if __name__ == "__main__":
    unittest.main()
