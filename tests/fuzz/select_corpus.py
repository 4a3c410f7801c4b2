#!/usr/bin/env python3
"""Picks a small corpus from a libFuzzer merge control file.

    select_corpus.py CONTROL BUDGET OUT

CONTROL is the control file of a set-cover merge (-set_cover_merge=1
-merge_control_file=CONTROL), whose first folder held the inputs that are
there anyway (the generator's seeds) and whose other folders hold what a
campaign found. Every input's features are listed in it. Taken greedily are
the inputs that add the most features not yet covered per byte, as long as
the total stays within BUDGET bytes; they are copied to OUT under the SHA-1 of
their bytes, as libFuzzer names them.
"""
import hashlib
import os
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    control, budget, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(control) as f:
        lines = f.read().splitlines()
    count, first = int(lines[0]), int(lines[1])
    paths = lines[2:2 + count]
    features = {}
    for line in lines[2 + count:]:
        parts = line.split()
        if parts and parts[0] == "FT":
            features[int(parts[1])] = set(map(int, parts[2:]))
    covered = set()
    for i in range(first):
        covered |= features.get(i, set())
    sizes = {i: os.path.getsize(paths[i]) for i in range(first, count) if i in features}
    chosen, used = [], 0
    while True:
        best, best_score = None, 0.0
        for i, size in sizes.items():
            if used + size > budget:
                continue
            new = len(features[i] - covered)
            score = new / max(size, 1)
            if new and (score > best_score or (score == best_score and size < sizes[best])):
                best, best_score = i, score
        if best is None:
            break
        covered |= features[best]
        used += sizes.pop(best)
        chosen.append(best)
    left = set()
    for i in sizes:
        left |= features[i] - covered
    os.makedirs(out, exist_ok=True)
    for i in chosen:
        with open(paths[i], "rb") as f:
            data = f.read()
        with open(os.path.join(out, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)
    print(f"select_corpus: {len(chosen)} inputs, {used} bytes; {len(left)} features of other inputs left out")


if __name__ == "__main__":
    main()
