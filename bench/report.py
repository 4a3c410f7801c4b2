"""Turns bench/run's raw results into the Markdown tables of docs/performance.md.

    report.py RESULTS_DIR MAP_DIR WORK_DIR [COLD]

COLD is 1 for a run of bench/run --cold.
"""
import glob
import json
import os
import re
import statistics
import sys

out, maps, work = sys.argv[1:4]
threads = os.environ.get("MAPCLIP_THREADS", "")
cold = len(sys.argv) > 4 and sys.argv[4] == "1"

runs = {}
for line in open(os.path.join(out, "runs.txt")):
    name, wall, cpu, maxrss, anon, hwm = line.split()
    runs.setdefault(name, []).append((float(wall), float(cpu), int(maxrss), int(anon), int(hwm)))


def median_run(name):
    rs = sorted(runs[name])
    return rs[(len(rs) - 1) // 2], [r[0] for r in runs[name]]


def size_of(paths):
    return sum(os.path.getsize(p) for p in paths)


source_info = json.load(open(os.path.join(maps, "info.json")))
source_bytes = size_of(glob.glob(os.path.join(maps, "big.*")))
cp_bytes = source_bytes


def info(d):
    return json.load(open(os.path.join(out, d + ".info.json")))


def tiles_of(name):
    log = open(os.path.join(out, name + ".1.log")).read()
    m = re.search(r"(\d+) tiles taken whole, (\d+) (clipped|crossing the edge left out) \((\d+) grid places asked\)",
                  log)
    clipped = int(m.group(2)) if m.group(3) == "clipped" else 0
    return int(m.group(1)), clipped, int(m.group(4))


def mib(n):
    return f"{n / 2**20:.1f}"


base = source_info["levels"][0]
print("## Source map\n")
print(open(os.path.join(maps, "generate.log")).read().strip().replace("\n", "  \n"))
print(f"\nBase level {mib(base['size'])} MiB, {base['tiles']} tiles, {base['towns']} towns, "
      f"{base['records']['named_lines']} named lines; network {source_info['network']['links']} links; "
      f"all files {mib(source_bytes)} MiB.\n")
ft = open(os.path.join(maps, "first_use.time")).read()
m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)", ft)
print(f"First use (one-tile clip that builds .lex and .pc beside the source, untimed in the table): "
      f"{m.group(1)} wall.\n")

cp, cp_walls = median_run("cp")
print("## Clips against cp\n")
print(f"Threads: MAPCLIP_THREADS={threads if threads else '(not set: the processor count, up to 8)'}.\n")
if cold:
    print("Cold runs: the page cache was dropped before each run, so every run read its input from the disk, "
          "and each wall time includes the sync that wrote the run's output to the disk.\n")
else:
    print("Warm runs: the source in the page cache, the output written to it (not to the disk).\n")
print("Median of the runs by wall time (all walls in brackets); CPU = user + system; max RSS from GNU time "
      "(includes mapped file pages); anon = peak RssAnon sampled every 2 ms (private heap); memory target = "
      "64 MiB + 48 B per network link kept.\n")
print("| case | wall s | CPU s | max RSS MiB | anon MiB | written MiB | tiles whole / clipped | links kept "
      "| wall / cp | cp target | memory target MiB | memory met (anon) |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
print(f"| cp of the source ({mib(cp_bytes)} MiB) | {cp[0]:.2f} ({', '.join(f'{w:.2f}' for w in cp_walls)}) "
      f"| {cp[1]:.2f} | {cp[2] / 1024:.1f} | {cp[3] / 1024:.1f} | {mib(cp_bytes)} | | | 1.00 | | | |")
verdicts = {}
# The targets: warm, the whole clip within 3.5 x cp of the same files and the
# partial ones within 4 x cp of what they write; on two threads
# (MAPCLIP_THREADS=2) each within 6 x; cold, the whole clip within 2 x.
if cold:
    limits = {"whole": 2.0, "half_polygon": None, "quarter_rect": None}
elif threads == "2":
    limits = {"whole": 6.0, "half_polygon": 6.0, "quarter_rect": 6.0}
else:
    limits = {"whole": 3.5, "half_polygon": 4.0, "quarter_rect": 4.0}
for name, d, ref in [("whole", "whole", "cp"), ("half_polygon", "half", "cp_half"),
                     ("quarter_rect", "quarter", "cp_quarter")]:
    limit = limits[name]
    r, walls = median_run(name)
    written = size_of(glob.glob(os.path.join(work, d, "out.*")))
    refr, _ = median_run(ref)
    ratio = r[0] / refr[0] if refr[0] > 0 else float("inf")
    links = info(d)["network"]["links"]
    mem_target = 64 * 2**20 + 48 * links
    whole, clipped, _ = tiles_of(name)
    ok_time = limit is None or ratio <= limit
    ok_mem = r[3] * 1024 <= mem_target
    verdicts[name] = (ratio, limit, ok_time, ok_mem)
    what = "cp of the source" if ref == "cp" else f"cp of its {mib(written)} MiB output ({refr[0]:.2f} s)"
    print(f"| {name} | {r[0]:.2f} ({', '.join(f'{w:.2f}' for w in walls)}) | {r[1]:.2f} | {r[2] / 1024:.1f} "
          f"| {r[3] / 1024:.1f} | {mib(written)} | {whole} / {clipped} | {links} | {ratio:.1f} × {what} "
          f"| {'none' if limit is None else f'≤ {limit} × ' + ('met' if ok_time else 'not met')} "
          f"| {mem_target / 2**20:.1f} "
          f"| {'met' if ok_mem else 'not met'} (max RSS: {'met' if r[2] * 1024 <= mem_target else 'not met'}) |")

print("\n## Cost per tile swept (whole-tile rectangles from the lower left corner)\n")
print("| share | tiles asked | tiles taken | wall s | CPU s | µs per tile asked | µs per tile taken | CPU µs per tile taken | max RSS MiB | anon MiB |")
print("|---|---|---|---|---|---|---|---|---|---|")
per = []
per_cpu = []
per_best = []
for name, label in [("share_8", "1/8"), ("share_4", "1/4"), ("share_2", "1/2"), ("share_1", "all")]:
    r, _ = median_run(name)
    whole, clipped, asked = tiles_of(name)
    taken = whole + clipped
    per.append(r[0] / taken)
    per_cpu.append(r[1] / taken)
    per_best.append(min(w for w, *_ in runs[name]) / taken)
    print(f"| {label} | {asked} | {taken} | {r[0]:.2f} | {r[1]:.2f} | {r[0] / asked * 1e6:.1f} "
          f"| {r[0] / taken * 1e6:.1f} | {r[1] / taken * 1e6:.1f} | {r[2] / 1024:.1f} | {r[3] / 1024:.1f} |")
spread = (max(per) - min(per)) / min(per)
spread_cpu = (max(per_cpu) - min(per_cpu)) / min(per_cpu)
print(f"\nTime per tile taken varies by {spread * 100:.0f} % by wall time and {spread_cpu * 100:.0f} % by CPU time "
      f"(largest over smallest, less one): target < 20 %, {'met' if spread < 0.2 else 'not met'} by wall time, "
      f"{'met' if spread_cpu < 0.2 else 'not met'} by CPU time.")
spread_best = (max(per_best) - min(per_best)) / min(per_best)
print(f"With the fastest of the runs of each share (a shared machine only ever adds time): "
      f"{', '.join(f'{p * 1e6:.1f}' for p in per_best)} µs per tile taken, {spread_best * 100:.0f} %, "
      f"{'met' if spread_best < 0.2 else 'not met'}.\n")
print("## Machine\n")
print(open(os.path.join(out, "machine.txt")).read().strip().replace("\n", "  \n"))
