#!/usr/bin/python3
"""Turns what bench/run measured into the table of ratios and RESULTS.md.

usage: report.py WORKDIR RESULTS.md

WORKDIR holds benchmarks.json (Google Benchmark, aggregates only),
pairs.txt (KEY|NAME A|NAME B lines) with a pairs-KEY.txt for each (one line
per alternating pair: A's and B's wall time in seconds),
memory.txt (NAME=KB lines, one per run), machine.txt (KEY=VALUE lines) and
the TIFF files whose pixels are compared.
"""

import json
import statistics
import sys
from pathlib import Path

from PIL import Image


def read_pairs(path):
    pairs = []
    for line in path.read_text().splitlines():
        key, _, value = line.partition("=")
        pairs.append((key, value))
    return pairs


def benchmark_medians(path):
    """Median real time in microseconds and spread (cv) by benchmark name."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    medians, spreads = {}, {}
    for entry in json.loads(path.read_text())["benchmarks"]:
        if entry.get("error_occurred"):
            sys.exit(f"report: {entry['run_name']} failed: {entry.get('error_message')}")
        name = entry["run_name"].removesuffix("/manual_time")
        aggregate = entry.get("aggregate_name")
        if aggregate == "median":
            entry["us"] = entry["real_time"] * scale[entry["time_unit"]]
            medians[name] = entry
        elif aggregate == "cv":
            spreads[name] = entry["real_time"]
    return medians, spreads


class Pairs:
    """One comparison: the two commands' times, run by run in alternation."""

    def __init__(self, work, key, name_a, name_b):
        self.names = (name_a, name_b)
        rows = [[float(x) for x in line.split()]
                for line in (work / f"pairs-{key}.txt").read_text().splitlines()]
        self.a = [row[0] for row in rows]
        self.b = [row[1] for row in rows]
        self.ratios = [a / b for a, b in zip(self.a, self.b)]
        self.differences = [a - b for a, b in zip(self.a, self.b)]

    def ratio(self):
        return statistics.median(self.ratios)

    def spread(self):
        return (f"{min(self.ratios):.2f} / {statistics.median(self.ratios):.2f} / "
                f"{max(self.ratios):.2f}×")

    def median(self, side):
        return statistics.median(self.a if side == 0 else self.b)


def read_comparisons(work):
    comparisons = {}
    for line in (work / "pairs.txt").read_text().splitlines():
        key, name_a, name_b = line.split("|")
        comparisons[key] = Pairs(work, key, name_a, name_b)
    return comparisons


def flush_lines(flush):
    if flush == "durable":
        return ["- The program replaces its TIFF file by a rename, so the floor writes a",
                "  temporary file beside it (created exclusively, never through a link),",
                "  fsyncs it, renames it over the final name and fsyncs the directory; the",
                "  whole-run figures include that flush."]
    return ["- The program writes its TIFF file in place (it kept its inode from one run",
            "  to the next), so the floor writes in place without a flush too."]


def portbox_lines(machine):
    if int(machine.get("portbox_accesses", "0")) == 0:
        return ["- fotrix-portbox was not built on this host (or was left out), so the",
                "  built fotrix against the card model has no row."]
    return ["- fotrix-portbox: the built `fotrix` (a second build, of the default type,",
            "  with the tests) against the card model, each port access trapped and served, in",
            f"  {machine['portbox_runs']} pairs alternating with `fotrix-sim -q pic`, whose",
            "  file it writes byte for byte. Per access: the median of the pairs'",
            "  differences over the accesses of the run (the lines of its trace)."]


def same_pixels(ours, theirs):
    with Image.open(ours) as a, Image.open(theirs) as b:
        return a.mode == b.mode and a.size == b.size and a.tobytes() == b.tobytes()


def fmt_time(us):
    if us >= 1000:
        return f"{us / 1000:.2f} ms"
    return f"{us:.1f} µs"


def main():
    work, results = Path(sys.argv[1]), Path(sys.argv[2])
    machine = dict(read_pairs(work / "machine.txt"))
    bench, spread = benchmark_medians(work / "benchmarks.json")
    comparisons = read_comparisons(work)
    memory = {}
    for name, kb in read_pairs(work / "memory.txt"):
        memory.setdefault(name, []).append(int(kb))
    peak = {name: statistics.median(values) for name, values in memory.items()}

    checks = {
        "grey": same_pixels(work / "grey-reference.TIF", work / "IM-GREY.TIF"),
        "colour": same_pixels(work / "colour-reference.TIF", work / "IM-COLOUR.TIF"),
    }
    if not all(checks.values()):
        sys.exit(f"report: ImageMagick's files do not hold fotrix's pixels: {checks}")

    rows = []

    def ratio(measure, ours, against, value, target=None, met=None):
        rows.append((measure, ours, against, value, target or "", met))

    def bench_ratio(measure, name, reference, label, limit=None):
        ours, theirs = bench[name]["us"], bench[reference]["us"]
        value = ours / theirs
        target = f"≤ {limit}×" if limit and limit != 1 else ("< 1×" if limit == 1 else None)
        met = None if limit is None else (value < 1 if limit == 1 else value <= limit)
        ratio(measure, fmt_time(ours), f"{label} {fmt_time(theirs)}", f"{value:.2f}×", target, met)

    for image, path in (("grey640x320", "whole"), ("grey632x316", "cut")):
        stem = f"Write/{image}/{path}/"
        title = f"Grey {image[4:]} TIFF, {path} lines"
        bench_ratio(title, stem + "fotrix", stem + "floor", "plain writes", 1.2)
        bench_ratio(title, stem + "fotrix", stem + "libtiff", "libtiff", 1)
    for image, path in (("colour640x640", "whole"), ("colour632x636", "cut")):
        stem = f"Write/{image}/{path}/"
        title = f"Colour {image[6:]} TIFF via plane files, {path} lines"
        bench_ratio(title, stem + "fotrix", stem + "floor_via_planes", "plain writes, same files", 1.2)
        bench_ratio(title, stem + "fotrix", stem + "libtiff", "libtiff from memory", 1)
        bench_ratio(title, stem + "fotrix", stem + "floor", "plain writes, TIFF alone")
    bench_ratio("Colour merge 640x640", "Merge/colour640x640/fotrix",
                "Merge/colour640x640/floor", "plain reads and writes", 1.5)

    for name, title in (("Capture/field640x320/fotrix", "Capture 640x320, one field"),
                        ("Capture/interlaced640x640/fotrix", "Capture 640x640, interlaced")):
        entry = bench[name]
        share = entry["us"] / (entry["simulated_ms"] * 1000)
        ratio(f"{title}: host CPU / simulated time", fmt_time(entry["us"]),
              f"simulated {entry['simulated_ms'] / 1000:.2f} s", f"{share * 100:.3f} %", "< 1 %",
              share < 0.01)
        ratio(f"{title}: host time per sample", f"{entry['ns_per_sample']:.1f} ns", "", "")

    def pair_ratio(measure, key, limit=None):
        pairs = comparisons[key]
        value = pairs.ratio()
        ratio(measure, f"{pairs.median(0) * 1000:.2f} ms",
              f"{pairs.names[1]} {pairs.median(1) * 1000:.2f} ms", pairs.spread(),
              f"≤ {limit}×" if limit else None, None if limit is None else value <= limit)

    floor_flush = "durable" if machine["flush"] == "durable" else "not flushed"
    pair_ratio(f"Whole run, colour interlaced (floor's TIFF {floor_flush})", "colour", 1.25)
    pair_ratio(f"Whole run, grey (floor's TIFF {floor_flush})", "grey", 1.5)
    if "colour-unflushed" in comparisons:
        pair_ratio("Whole run, colour interlaced, against the floor without its flush",
                   "colour-unflushed")
    for key, measure in (("flush-durable", "Flush of the colour TIFF file: temporary file, "
                          "fsync, rename, directory fsync"),
                         ("flush-fsync", "Plain fsync of the same bytes, written in place")):
        pairs = comparisons[key]
        ratio(measure, f"+{statistics.median(pairs.differences) * 1000:.2f} ms",
              f"{pairs.names[1]} {pairs.median(1) * 1000:.2f} ms", pairs.spread())
    pair_ratio("Durable replacement against a plain fsync in place", "flush-both")
    pair_ratio("Whole run, colour interlaced", "magick-colour")
    pair_ratio("Whole run, grey", "magick-grey")
    pair_ratio("ImageMagick's start-up: a 1x1 picture against 640x640", "magick-start")
    pair_ratio("Whole run, colour interlaced", "empty")
    if "portbox" in comparisons:
        pairs = comparisons["portbox"]
        accesses = int(machine["portbox_accesses"])
        per_access = statistics.median(pairs.differences) / accesses
        ratio("The built fotrix through fotrix-portbox, grey", f"{pairs.median(0) * 1000:.0f} ms",
              f"{pairs.names[1]} {pairs.median(1) * 1000:.2f} ms", pairs.spread())
        ratio("fotrix-portbox: host time per trapped port access", f"{per_access * 1e6:.2f} µs",
              f"{accesses} accesses", "")

    colour_peak = peak["fotrix-sim -q -c -i pic"]
    for baseline, target in (("empty C++ program, shared C++ runtime", 4),
                             ("empty C++ program", None)):
        extra = (colour_peak - peak[baseline]) / 1024
        ratio("Peak memory, fotrix-sim -q -c -i pic", f"{colour_peak / 1024:.2f} MiB",
              f"{baseline} {peak[baseline] / 1024:.2f} MiB", f"{extra:+.2f} MiB",
              f"< +{target} MiB" if target else None, None if target is None else extra < target)
    loaded = (colour_peak - peak["fotrix-sim --help"]) / 1024
    ratio("Peak memory, the colour run's own", f"{loaded:+.2f} MiB",
          f"fotrix-sim --help {peak['fotrix-sim --help'] / 1024:.2f} MiB", "", "")

    table = ["| Measure | Fotrix | Against | Ratio (min / median / max) | Target | Met |",
             "|---|---|---|---|---|---|"]
    for measure, ours, against, value, target, met in rows:
        mark = "" if met is None else ("yes" if met else "**no**")
        table.append(f"| {measure} | {ours} | {against} | {value} | {target} | {mark} |")
    print("\n".join(table))

    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/run` from the run it describes; run it again to regenerate.",
        "",
        "## Machine",
        "",
        f"- CPU: {machine['cpu']}, {machine['cores']} cores",
        f"- Kernel: {machine['kernel']}",
        f"- Compiler: {machine['compiler']}, release flags `{machine['flags']}`",
        f"- Files written to: {machine['filesystem']}",
        f"- libtiff {machine['libtiff']}, ImageMagick {machine['imagemagick']}",
        f"- Fotrix commit {machine['commit']}, {machine['date']}",
        "",
        "## Ratios",
        "",
        *table,
        "",
        "## What is measured",
        "",
        "- Writes: the program's `WriteImage` calls from capture buffers filled as a capture",
        "  leaves them; wall time of the file work only (filling the buffers and removing the",
        "  last file are not timed). Cut lines: 3 left, 5 right, 2 top, 2 bottom.",
        "- Colour: a colour run's three plane file writes and the merged TIFF file. *Plain",
        "  writes, same files*: the same plane files written (one write each), read back and",
        "  written out by plain `write()`/`read()` calls, without the interleave. *TIFF",
        "  alone*: only the TIFF file's bytes written.",
        "- Every TIFF file, the program's and the references', is made durable as the",
        "  program makes it: a temporary file beside it, fsync, rename, directory fsync.",
        "- libtiff: the same tags and strip plan, one `TIFFWriteEncodedStrip` per strip from",
        "  the packed (for colour: interleaved) picture in memory.",
        "- Plain writes: the same bytes from memory: a greyscale file's pixel data in one",
        "  write (the program gathers its buffers into one), a colour file's in the merge's",
        "  chunks.",
        "- Merge: the `TiffColour` write with the three plane files in place, against reading",
        "  them in the same chunks and writing each chunk's bytes without the interleave.",
        "- Capture: one `Digitise` through the simulated card, host time against the card's",
        "  virtual time.",
        "- Whole runs: each comparison on its own, its two commands run in alternation",
        "  (A B A B ...) by `fotrix_alternate`, no shell, output to /dev/null; the ratio",
        "  is that of each pair's wall times, given as min / median / max over the pairs,",
        "  and a goal is met when the median is within it. The times beside it are each",
        "  command's median.",
        "- The floor (`bench/floor.c`, a static C program): the same files from a fixture",
        "  of the TIFF header bytes and the planes that fotrix-sim wrote (checked byte for",
        "  byte against fotrix-sim's file): for colour, the three plane files written in",
        "  one write each, read back in chunks, interleaved and deleted; then the TIFF",
        "  file, flushed as the program flushes it.",
        *flush_lines(machine["flush"]),
        "- Flush: the colour floor with its TIFF file made durable, or written in place",
        "  and fsync'd, against the same floor without a flush; the cost is the median of",
        "  the pairs' differences.",
        "- ImageMagick converts the raw pixels that fotrix-sim captured (its files were",
        "  checked to hold the same pixels). Its time is mostly its start-up: the 1x1",
        "  row converts a picture of one pixel.",
        *portbox_lines(machine),
        "- Peak memory: maximum resident set size from `/usr/bin/time -v`, median of 5",
        "  runs, against two empty programs: the plain one needs no C++ runtime and loads",
        "  none; the other loads the shared C++ runtime, as any dynamically linked C++",
        "  program does. `fotrix-sim --help` stops before the run.",
        "",
        f"## Benchmarks (median of {machine['repetitions']} repetitions)",
        "",
        "| Benchmark | Time | Spread (cv) |",
        "|---|---|---|",
    ]
    for name, entry in sorted(bench.items()):
        cv = spread.get(name)
        lines.append(f"| {name} | {fmt_time(entry['us'])} | "
                     f"{'' if cv is None else f'{cv * 100:.1f} %'} |")
    lines += [
        "",
        f"## Whole programs ({machine['runs']} alternating pairs each"
        + (f"; portbox: {machine['portbox_runs']}" if "portbox" in comparisons else "") + ")",
        "",
        "| Comparison | Command | Min | Median | Max |",
        "|---|---|---|---|---|",
    ]
    for key, pairs in comparisons.items():
        for side, name in enumerate(pairs.names):
            walls = [wall * 1000 for wall in (pairs.a if side == 0 else pairs.b)]
            lines.append(f"| {key} | {name} | {min(walls):.2f} ms | "
                         f"{statistics.median(walls):.2f} ms | {max(walls):.2f} ms |")
    lines += ["", "## Peak memory", "", "| Program | Maximum resident set |", "|---|---|"]
    for name, kb in peak.items():
        lines.append(f"| {name} | {kb / 1024:.2f} MiB |")
    results.write_text("\n".join(lines) + "\n")
    print(f"\nwrote {results}")


if __name__ == "__main__":
    main()
