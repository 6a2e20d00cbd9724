#!/usr/bin/env python3
"""Keeps the README true where it quotes the program: its synopsis is the help text's, its
version line the program's, its examples give what they show, and every message it quotes is one
that a run here prints, word for word.

    check_readme.py ORVANE README
"""
import os
import re
import subprocess
import sys
import tempfile

ORVANE, README = os.path.abspath(sys.argv[1]), sys.argv[2]
text = open(README, encoding="utf-8").read()
problems = []


def run(args, data=b"", cwd=None, shell=False):
    command = args if shell else [ORVANE, *args]
    return subprocess.run(command, input=data, capture_output=True, cwd=cwd, shell=shell)


def block_after(marker):
    """The fenced block that follows marker."""
    at = text.index(marker)
    start = text.index("```", at)
    start = text.index("\n", start) + 1
    return text[start:text.index("```", start)]


# The synopsis: the help text's first lines.
usage = block_after("## Usage")
help_text = run(["--help"]).stdout.decode()
if not help_text.startswith(usage):
    problems.append(f"the README's synopsis is not the help text's:\n{usage}")
version = run(["--version"]).stdout.decode().strip()
if f"(`{version}`)" not in text:
    problems.append(f"the README does not quote the version line {version!r}")

# The examples: before and after, in both modes.
before, after = block_after("Before:"), block_after("After `orvane < refs.bib`:")
got = run([], before.encode())
if got.stdout.decode() != after:
    problems.append(f"the first example gives {got.stdout!r}")
bibtex_in = block_after("too. `orvane --bibtex` reads")
bibtex_out = block_after("comes out of `orvane --bibtex < refs.bib` as")
if run(["--bibtex"], bibtex_in.encode()).stdout.decode() != bibtex_out:
    problems.append("the BibTeX example gives otherwise")
if run([], bibtex_in.encode()).stdout.decode().count("978-1-107-35833-1") != 1 or \
        "1-002-31002-4" not in run([], bibtex_in.encode()).stdout.decode():
    problems.append("the default mode does not write what the README says of the BibTeX example")

# Every message the README quotes (a warning, a finding of --check or a line that begins with
# ??), each printed by a run that makes it. A quote added to the README without a run here fails.
with tempfile.TemporaryDirectory() as d:
    with open(os.path.join(d, "refs.bib"), "wb") as f:
        f.write(b"\n" * 6 + b"@book{k, isbn = {9780201896831}}\n")
    with open(os.path.join(d, "broken.bib"), "wb") as f:
        f.write(b"\n" * 6 + b"@book{k, title {x}}\n")
    with open(os.path.join(d, "same.bib"), "wb") as f:
        f.write(b"")
    printed = {
        "-:3:invalid ISBN-10 value [0201633613].": run([], after.encode()).stderr,
        "refs.bib:7:9780201896831 would be written as 978-0-201-89683-1.":
            run(["--bibtex", "--check", "refs.bib"], cwd=d).stderr,
        "BibTeX entry not understood on line 7 (expected \"=\" after the field name), copied as it is up to the next @.":
            run(["--bibtex", "--check", "broken.bib"], cwd=d).stderr,
        "?? Input file is output file": run(f"{ORVANE} --bibtex < same.bib >> same.bib", cwd=d, shell=True).stderr,
    }
    os.mkdir(os.path.join(d, "empty"))
    printed["?? refs.bib: REASON"] = run(["--in-place", "refs.bib"], cwd=os.path.join(d, "empty")).stderr
    for quoted, stderr in printed.items():
        words = re.escape(quoted).replace("REASON", ".+")
        if not re.search(words.encode(), stderr):
            problems.append(f"the README quotes {quoted!r}, which the run prints as {stderr!r}")
    for quoted in re.findall(r"`([^`\n]*(?:would be written as|invalid ISBN|BibTeX entry|\?\? )[^`\n]*)`",
                             text.replace("\n", " ")):
        if not any(quoted in candidate or candidate in quoted for candidate in printed):
            problems.append(f"the README quotes {quoted!r}, which no run here makes")

for problem in problems:
    print(f"FAILED {problem}")
print(f"{len(problems)} problems")
sys.exit(1 if problems else 0)
