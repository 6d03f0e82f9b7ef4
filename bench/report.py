#!/usr/bin/python3
"""Turns what bench/run measured into the table of ratios and RESULTS.md.

usage: report.py WORKDIR RESULTS.md

WORKDIR holds benchmarks.json (Google Benchmark, aggregates only),
programs.json (hyperfine), memory.txt (NAME=KB lines, one per run),
machine.txt (KEY=VALUE lines) and the TIFF files whose pixels are compared.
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
    programs = {r["command"]: r for r in json.loads((work / "programs.json").read_text())["results"]}
    memory = {}
    for name, kb in read_pairs(work / "memory.txt"):
        memory.setdefault(name, []).append(int(kb))
    peak = {name: statistics.median(values) for name, values in memory.items()}

    checks = {
        "grey": same_pixels(work / "grey-copy-source", work / "IM-GREY.TIF"),
        "colour": same_pixels(work / "colour-copy-source", work / "IM-COLOUR.TIF"),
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

    def program_ratio(measure, ours, against, limit=None):
        a, b = programs[ours]["median"], programs[against]["median"]
        value = a / b
        ratio(measure, f"{a * 1000:.2f} ms", f"{against} {b * 1000:.2f} ms", f"{value:.2f}×",
              f"< {limit}×" if limit else None, None if limit is None else value < limit)

    program_ratio("Whole run, grey", "fotrix-sim -q pic", "ImageMagick grey")
    program_ratio("Whole run, grey", "fotrix-sim -q pic", "cp grey")
    program_ratio("Whole run, colour interlaced", "fotrix-sim -q -c -i pic", "ImageMagick colour", 0.5)
    program_ratio("Whole run, colour interlaced", "fotrix-sim -q -c -i pic", "cp colour")
    program_ratio("Whole run, colour interlaced", "fotrix-sim -q -c -i pic", "empty C++ program")
    # How much of the run the three captures through the simulated card take.
    captures = 3 * bench["Capture/interlaced640x640/fotrix"]["us"] / 1000
    whole = programs["fotrix-sim -q -c -i pic"]["median"] * 1000
    imagemagick = programs["ImageMagick colour"]["median"] * 1000
    ratio("Whole run, colour interlaced, less its three captures (estimate)",
          f"{whole - captures:.2f} ms", f"ImageMagick colour {imagemagick:.2f} ms",
          f"{(whole - captures) / imagemagick:.2f}×")

    extra = (peak["fotrix-sim -q -c -i pic"] - peak["empty C++ program"]) / 1024
    ratio("Peak memory, fotrix-sim -q -c -i pic", f"{peak['fotrix-sim -q -c -i pic'] / 1024:.2f} MiB",
          f"empty C++ program {peak['empty C++ program'] / 1024:.2f} MiB", f"+{extra:.2f} MiB",
          "< +4 MiB", extra < 4)
    loaded = (peak["fotrix-sim -q -c -i pic"] - peak["fotrix-sim --help"]) / 1024
    ratio("Peak memory, the colour run's own", f"+{loaded:.2f} MiB",
          f"fotrix-sim --help {peak['fotrix-sim --help'] / 1024:.2f} MiB", "", "")

    table = ["| Measure | Fotrix | Against | Ratio | Target | Met |", "|---|---|---|---|---|---|"]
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
        f"- libtiff {machine['libtiff']}, ImageMagick {machine['imagemagick']}, {machine['hyperfine']}",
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
        "  writes, same files*: the same plane files written, read back and written out by",
        "  plain `write()`/`read()` calls, without the interleave. *TIFF alone*: only the TIFF",
        "  file's bytes written.",
        "- libtiff: the same tags and strip plan, one `TIFFWriteEncodedStrip` per strip from",
        "  the packed (for colour: interleaved) picture in memory.",
        "- Plain writes: the same bytes from memory, in writes of the sizes the program uses.",
        "- Merge: the `TiffColour` write with the three plane files in place, against reading",
        "  them in the same chunks and writing each chunk's bytes without the interleave.",
        "- Capture: one `Digitise` through the simulated card, host time against the card's",
        "  virtual time.",
        "- Whole runs: hyperfine medians, no shell; ImageMagick converts the raw pixels that",
        "  fotrix-sim captured (its files were checked to hold the same pixels); `cp` copies",
        "  a file of the size of fotrix-sim's TIFF file.",
        "- Peak memory: maximum resident set size from `/usr/bin/time -v`, median of 5 runs;",
        "  `fotrix-sim --help` loads the same libraries and stops before the run.",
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
        f"## Whole programs ({machine['runs']} runs each)",
        "",
        "| Command | Median | Mean ± σ | User | System |",
        "|---|---|---|---|---|",
    ]
    for name, r in programs.items():
        lines.append(f"| {name} | {r['median'] * 1000:.2f} ms | {r['mean'] * 1000:.2f} ± "
                     f"{r['stddev'] * 1000:.2f} ms | {r['user'] * 1000:.2f} ms | "
                     f"{r['system'] * 1000:.2f} ms |")
    lines += ["", "## Peak memory", "", "| Program | Maximum resident set |", "|---|---|"]
    for name, kb in peak.items():
        lines.append(f"| {name} | {kb / 1024:.2f} MiB |")
    results.write_text("\n".join(lines) + "\n")
    print(f"\nwrote {results}")


if __name__ == "__main__":
    main()
