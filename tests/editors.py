#!/usr/bin/env python3
"""orvane --lsp in real editors from Debian, headless: Neovim's own client and Emacs's eglot each
open a .bib holding a wrong and an unhyphenated ISBN, receive the diagnostic of the wrong one at
its range, hover over the other, apply its first code action ("Hyphenate this ISBN") and format;
the saved buffer must be what orvane --bibtex writes for the file. Each does so on the file with
LF line ends and again with lone CRs (an old Mac file, which Neovim reads with fileformat=mac).
Then Neovim runs the 0.7 configuration of docs/editor.md as it stands there and must receive
the diagnostic. An editor that is not installed is skipped with the reason.

    editors.py ORVANE
"""
import os
import shutil
import subprocess
import sys
import tempfile

ORVANE = os.path.abspath(sys.argv[1])
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "editors")
BIB = "@book{k,\n  title = {Caf\u00e9},\n  isbn = {0201633613},\n  isbn = {0201633612},\n}\n".encode()
ACTIONS = ["hover **ISBN-10 0201633612**", "action Hyphenate this ISBN", "action Write as ISBN-13", "action Hyphenate every ISBN in this file"]
EDITORS = [
    ("neovim", "nvim", lambda d: ["nvim", "--headless", "--clean", "-u", "NONE",
                                  "--cmd", "set fileformats=unix,dos,mac", "-c",
                                  "luafile " + os.path.join(HERE, "neovim.lua"), "refs.bib"],
     "diagnostic 2:10-2:20 severity 1 invalid ISBN-10 value [0201633613]."),
    ("emacs with eglot", "emacs", lambda d: ["emacs", "--batch", "-Q", "-l", os.path.join(HERE, "eglot.el")],
     "diagnostic 38-48 eglot-error orvane [check-digit]: invalid ISBN-10 value [0201633613]."),
]
failures = passed = 0
for (name, program, command, diagnostic), (ends, text) in [(e, f) for e in EDITORS
                                                           for f in (("LF", BIB), ("CR", BIB.replace(b"\n", b"\r")))]:
    name = f"{name}, {ends} line ends"
    if shutil.which(program) is None or (program == "emacs" and not os.path.isdir("/usr/share/emacs/site-lisp/elpa-src")):
        print(f"skipped: {name} (not installed)")
        continue
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["git", "init", "-q", d], check=True)  # eglot's project
        with open(os.path.join(d, "refs.bib"), "wb") as f:
            f.write(text)
        want = subprocess.run([ORVANE, "--bibtex"], input=text, capture_output=True).stdout
        report = os.path.join(d, "report.txt")
        run = subprocess.run(command(d), cwd=d, capture_output=True, timeout=120,
                             env=dict(os.environ, ORVANE=ORVANE, REPORT=report, HOME=d))
        got = open(os.path.join(d, "refs.bib"), "rb").read()
        lines = open(report).read().splitlines() if os.path.exists(report) else []
        problems = []
        if lines != [diagnostic] + ACTIONS:
            problems.append(f"received {lines} (status {run.returncode}, {run.stderr[-400:]!r})")
        if got != want:
            problems.append(f"the buffer is {got!r}, orvane --bibtex writes {want!r}")
        for problem in problems:
            print(f"FAILED {name}: {problem}")
        failures += 1 if problems else 0
        passed += 0 if problems else 1

# The Neovim 0.7 configuration of docs/editor.md as it stands there, with orvane found on PATH.
if shutil.which("nvim") is not None:
    guide = open(os.path.join(HERE, "..", "..", "docs", "editor.md"), encoding="utf-8").read()
    after = guide.index("Neovim 0.7, whose client")
    start = guide.index("```lua\n", after) + len("```lua\n")
    configuration = guide[start:guide.index("```", start)]
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "bin"))
        os.symlink(ORVANE, os.path.join(d, "bin", "orvane"))
        with open(os.path.join(d, "init.lua"), "w") as f:
            f.write(configuration)
        with open(os.path.join(d, "refs.bib"), "wb") as f:
            f.write(BIB)
        report = os.path.join(d, "report.txt")
        run = subprocess.run(["nvim", "--headless", "--clean", "-u", os.path.join(d, "init.lua"), "-c",
                              "luafile " + os.path.join(HERE, "attached.lua"), "refs.bib"], cwd=d, capture_output=True,
                             timeout=120, env=dict(os.environ, PATH=os.path.join(d, "bin") + os.pathsep + os.environ["PATH"],
                                                   REPORT=report, HOME=d))
        lines = open(report).read().splitlines() if os.path.exists(report) else []
        if lines != [EDITORS[0][3]]:
            print(f"FAILED neovim with the guide's 0.7 configuration: received {lines} ({run.stderr[-400:]!r})")
            failures += 1
        else:
            passed += 1
print(f"{passed} passed, {failures} failed")
sys.exit(1 if failures else 0)
