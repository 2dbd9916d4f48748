#!/usr/bin/env python3
"""python3's timings of the work qov_py_bench measures, on the same inputs (run: python3 bench/py_bench.py).

Each line is the best of several runs, in the unit qov_py_bench prints for the same case.
"""
import json
import re
import time

PARA = ("The Quick Brown Fox jumps over the lazy dog near İSTANBUL; Çiçek Bahçesi ŞEHİR ığdır. "
        "Color.accent is used 42 times in ContentView.swift, see https://example.com/path?q=1.\n")
LATIN1_PARA = "Ça a été très réussi: Größe, Straße und Übermaß bei der Ausfahrt. Señor Muñoz, ÀÉÎÕÜ.\n"
GREEK_PARA = "ΟΔΥΣΣΕΥΣ και ΑΧΙΛΛΕΥΣ: Η ΚΑΛΗ ΜΕΡΑ ΤΟΥ ΚΟΣΜΟΥ. Привет, МИР! ΣΟΦΟΣ.\n"


def fill(para, size=1000000, by_bytes=True):
    t = ""
    while (len(t.encode()) if by_bytes else len(t)) < size:
        t += para
    return t


text = fill(PARA)
ascii_text = fill("The Quick Brown Fox Jumps Over The Lazy Dog. ", by_bytes=False)
latin1_text = fill(LATIN1_PARA)
greek_text = fill(GREEK_PARA)


def bench(name, fn, n=20, unit="ms"):
    fn()
    best = 1e9
    for _ in range(n):
        s = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - s)
    scale = 1e3 if unit == "ms" else 1e6 if unit == "us" else 1e9
    print("%-36s %12.3f %s" % (name, best * scale, unit))


def per_item(name, fn, count, n=5):
    """Time per item of fn(), which loops over `count` items."""
    best = 1e9
    for _ in range(n):
        s = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - s) / count)
    print("%-36s %12.3f ns" % (name, best * 1e9))


bench("lower ascii 1MB", lambda: ascii_text.lower())
bench("lower mixed 1MB", lambda: text.lower())
bench("lower latin-1 1MB", lambda: latin1_text.lower())
bench("lower greek/cyrillic 1MB", lambda: greek_text.lower())
bench("upper mixed 1MB", lambda: text.upper())

# Indexing and slicing a 1 MB non-ASCII text: Python's str answers both without walking the text.
n = len(text)
idx = [(k * 7919) % n for k in range(100000)]
per_item("index s[i] mixed 1MB", lambda: [text[i] for i in idx], len(idx))
per_item("slice s[i:i+20] mixed 1MB", lambda: [text[i:i + 20] for i in idx], len(idx))
# A Python-style loop over every character of the text.
bench("loop s[i] over mixed 1MB", lambda: [text[i] for i in range(n)], n=3)

p1 = re.compile(r"\bnot_there_\d+\b", re.I)
bench("search miss 1MB", lambda: p1.search(text))
p2 = re.compile(r"\w+")
bench("findall words 1MB", lambda: p2.findall(text))
p3 = re.compile(r"\bColor\.accent\b(?!Color)")
bench("sub accent 1MB", lambda: p3.sub("Color.accentColor", text))
line = "please build me a small iOS game about cats"
s = time.perf_counter()
N = 100000
for _ in range(N):
    re.search(r"\b(ios|iphone|ipad)\b", line, re.I)
print("%-36s %12.3f us" % ("search short (re cache)", (time.perf_counter() - s) / N * 1e6))
doc = [{"id": i, "name": "Çiçek %d" % i, "score": i * 0.25, "tags": ["a", "b"]} for i in range(2000)]
bench("json dumps indent=2", lambda: json.dumps(doc, indent=2))
