#!/usr/bin/env python3
"""Times orvane --lsp from a change to its diagnostics: a document of the first 1 MB and the first
100 MB of the BibTeX corpus is opened, then changed as an editor changes it (an entry with a
wrong ISBN typed at its end: a range and its text), and the time from sending the change to
receiving the diagnostics is taken, the debounce included; then the same for one character
changed in the middle of the document (a digit of an ISBN). Medians of rounds. Then a burst of
1,000 one-character changes at the document's start, each its own message as typing sends them,
and a request after them: the time until its answer is what the keystrokes cost the server.

    bench/lsp_latency.py ORVANE CORPUS/bib.txt [ROUNDS]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
orvane, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
sys.argv = [sys.argv[0], orvane]
import lsp_cases  # noqa: E402  (the server's client, as the tests drive it)

with open(corpus, encoding="latin-1") as f:
    whole = f.read(100_000_000)
print("| document | an entry typed at the end: change to diagnostics (median) | one character in the middle | "
      "1,000 keystrokes, then an answer |\n| --- | --- | --- | --- |")
for megabytes in (1, 100):
    text = whole[:whole.rfind("\n", 0, megabytes * 1_000_000) + 1]
    session = lsp_cases.Session()
    session.send(lsp_cases.INITIALIZE)
    lsp_cases.answer(session, 1, 60)
    session.send(lsp_cases.opened("file:///bench/refs.bib", text))
    lsp_cases.diagnostics(session, "file:///bench/refs.bib", 120)
    times = []
    end = lsp_cases.position(text.count("\n"), 0)
    for round_ in range(rounds):
        typed = "@book{z%d, isbn = {0201633613}}\n" % round_
        start = time.perf_counter()
        session.send(lsp_cases.notification("textDocument/didChange", {
            "textDocument": {"uri": "file:///bench/refs.bib", "version": round_ + 2},
            "contentChanges": [{"range": {"start": end, "end": end}, "text": typed}]}))
        lsp_cases.diagnostics(session, "file:///bench/refs.bib", 120)
        times.append(time.perf_counter() - start)
    # One character: the last digit of the first ISBN past the document's middle, changed and
    # changed back, each change its own round.
    at = text.find("isbn", len(text) // 2)
    at = text.find("}", at) - 1
    line = text.count("\n", 0, at)
    column = at - (text.rfind("\n", 0, at) + 1)
    digits = [text[at], "0" if text[at] != "0" else "1"]
    one = []
    for round_ in range(rounds):
        start = time.perf_counter()
        session.send(lsp_cases.notification("textDocument/didChange", {
            "textDocument": {"uri": "file:///bench/refs.bib", "version": 100 + round_},
            "contentChanges": [{"range": {"start": lsp_cases.position(line, column),
                                          "end": lsp_cases.position(line, column + 1)},
                                "text": digits[(round_ + 1) % 2]}]}))
        lsp_cases.diagnostics(session, "file:///bench/refs.bib", 120)
        one.append(time.perf_counter() - start)
    start = time.perf_counter()
    for key in range(1000):
        session.send(lsp_cases.notification("textDocument/didChange", {
            "textDocument": {"uri": "file:///bench/refs.bib", "version": rounds + 2 + key},
            "contentChanges": [{"range": {"start": lsp_cases.position(0, key), "end": lsp_cases.position(0, key)},
                                "text": "x"}]}))
    session.send(lsp_cases.request(9, "textDocument/hover", {"textDocument": {"uri": "file:///bench/refs.bib"},
                                                             "position": lsp_cases.position(0, 0)}))
    lsp_cases.answer(session, 9, 600)
    burst = time.perf_counter() - start
    lsp_cases.shut(session)
    session.close()
    print(f"| {megabytes} MB | {1000 * statistics.median(times):.0f} ms | {1000 * statistics.median(one):.0f} ms "
          f"| {burst:.2f} s |")
