"""Writes long chat messages for the benchmark scripts: reads {name: [unit, tail]} on stdin and writes <out>/<name>.txt
for each, the unit repeated up to 100 KB (in UTF-8) less the tail, then the tail.

    python3 bench/long_messages.py <out dir> < cases.json"""
import json
import os
import sys

N = 100 * 1024


def rep(unit, tail=""):
    s = ""
    while len(s.encode()) < N - len(tail.encode()):
        s += unit
    return s + tail


for name, (unit, tail) in json.load(sys.stdin).items():
    with open(os.path.join(sys.argv[1], name + ".txt"), "w", encoding="utf-8") as f:
        f.write(rep(unit, tail))
