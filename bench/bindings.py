#!/usr/bin/env python3
"""Times a file filtered into another through the Python module and the npm package against the
command line, in interleaved rounds: the command line's wall-clock time for `orvane [--bibtex] <
IN > OUT`, and for each binding the time of the work as its user writes it, in two forms: the
whole text at once (read the file, filter(), write the output) and a Run fed in parts (Python:
feed_file() straight into the library's buffer, each piece of output to the file's write; Node:
feedFrom() with fs.readSync straight into the module's memory, each piece of output, a view of
that memory, written by the Run's output function, in a fresh process and after three runs in
the same process; both with the changes gathered and without). Each is measured inside its
process, so that starting the interpreter and loading the module are not counted. Prints the medians and their ratios to the
command line, and for the whole-text forms the filter() call alone and one plain copy of the text
made in the same process: the output is a new object of the text's size, whatever the binding
does, and on a machine where fresh memory is dear that copy is most of the call.

    bench/bindings.py CORPUS ROUNDS ORVANE PYTHON_PATH LIBRARY_DIR NPM_DIR [--bibtex] [--huge-pages]
        [--kept-memory]

PYTHON_PATH holds the module orvane (as installed), LIBRARY_DIR liborvane.so.0, and NPM_DIR a
directory where the npm package is installed (node_modules/orvane). --huge-pages runs every face,
the command line too, with glibc's malloc asking for huge pages for what it maps
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1), as a user can where fresh memory is dear: the large
buffers that the interpreters make for a file read whole, and Node's output, then come in huge
pages as Python's filter() output already does.

The whole-text forms also time filter() a second time on the same text, the first result
freed. --kept-memory runs every face with glibc's malloc keeping the memory freed for the next
use, never handing large blocks back to the kernel (glibc.malloc.mmap_max=0 and a high
glibc.malloc.trim_threshold): the second call then makes its output in memory the process has
touched before, which shows what the call costs where fresh memory is cheap, or in a process
that filters text after text.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

corpus, rounds, orvane, python_path, library_dir, npm_dir = sys.argv[1:7]
rounds = int(rounds)
bibtex = "--bibtex" in sys.argv[7:]
huge = "--huge-pages" in sys.argv[7:]
kept = "--kept-memory" in sys.argv[7:]
tunables = (["glibc.malloc.hugetlb=1"] if huge else []) + \
    (["glibc.malloc.mmap_max=0", "glibc.malloc.trim_threshold=4294967296"] if kept else [])
base_env = dict(os.environ, GLIBC_TUNABLES=":".join(tunables)) if tunables else dict(os.environ)
out = tempfile.mktemp(prefix="orvane-bindings-")

PYTHON = f"""
import sys, time, orvane
start = time.perf_counter()
with open({corpus!r}, "rb") as f:
    data = f.read()
call = time.perf_counter()
result = orvane.filter(data, bibtex={bibtex})
call = time.perf_counter() - call
with open({out!r}, "wb") as f:
    f.write(result.output)
total = time.perf_counter() - start
del result
again = time.perf_counter()
result = orvane.filter(data, bibtex={bibtex})
again = time.perf_counter() - again
copy = time.perf_counter()
copied = data[1:]
copy = time.perf_counter() - copy
print(total, len(result.changes), call, copy, again)
"""
PYTHON_RUN = f"""
import time, orvane
start = time.perf_counter()
with open({corpus!r}, "rb") as src, open({out!r}, "wb") as dst, \\
        orvane.Run(bibtex={bibtex}, output=dst.write) as run:
    run.feed_file(src)
    run.finish()
print(time.perf_counter() - start, len(run.changes))
"""
NODE_RUN = f"""
import fs from 'node:fs';
import {{ Run }} from 'orvane';
const start = process.hrtime.bigint();
const src = fs.openSync({corpus!r}, 'r');
const dst = fs.openSync({out!r}, 'w');
const run = new Run({{ bibtex: {'true' if bibtex else 'false'}, output: (view) => fs.writeSync(dst, view) }});
run.feedFrom((view) => fs.readSync(src, view));
run.finish();
fs.closeSync(src);
fs.closeSync(dst);
console.log(Number(process.hrtime.bigint() - start) / 1e9, run.changes.length);
run.close();
"""
# The same without gathering the changes (an object for each number rewritten).
PYTHON_BARE = PYTHON_RUN.replace("output=dst.write)", "output=dst.write, changes=False)")
NODE_BARE = NODE_RUN.replace("fs.writeSync(dst, view) }", "fs.writeSync(dst, view), changes: false }")
# The same Run after three runs in the same process: V8 compiles WebAssembly first with a
# quick baseline compiler and replaces hot functions with optimised code as they run, so a
# process that filters many files runs at the second speed.
NODE_WARM = NODE_RUN.replace("const start = process.hrtime.bigint();", """
for (let warm = 0; warm < 3; ++warm) {
  const again = new Run({ bibtex: %s });
  const all = fs.readFileSync(%r);
  for (let at = 0; at < all.length; at += 1 << 18) again.feed(all.subarray(at, at + (1 << 18)));
  again.finish();
  again.close();
}
const start = process.hrtime.bigint();""" % ('true' if bibtex else 'false', corpus))
NODE = f"""
import fs from 'node:fs';
import {{ filter }} from 'orvane';
const start = process.hrtime.bigint();
let data = fs.readFileSync({corpus!r});
let call = process.hrtime.bigint();
let result = filter(data, {{ bibtex: {'true' if bibtex else 'false'} }});
call = process.hrtime.bigint() - call;
fs.writeFileSync({out!r}, result.output);
const total = process.hrtime.bigint() - start;
result = null;
// V8 frees an array's memory on another thread after the collection that finds it unused: the
// pause lets it do so before the second call, so that it can be used again.
gc();
await new Promise((resolve) => setTimeout(resolve, 100));
gc();
let again = process.hrtime.bigint();
result = filter(data, {{ bibtex: {'true' if bibtex else 'false'} }});
again = process.hrtime.bigint() - again;
let copy = process.hrtime.bigint();
const copied = new Uint8Array(data.length - 1);
copied.set(data.subarray(1));
copy = process.hrtime.bigint() - copy;
console.log(Number(total) / 1e9, result.changes.length, Number(call) / 1e9, Number(copy) / 1e9, Number(again) / 1e9);
"""
script = os.path.join(npm_dir, "bench.mjs")
with open(script, "w") as f:
    f.write(NODE)
run_script = os.path.join(npm_dir, "bench-run.mjs")
with open(run_script, "w") as f:
    f.write(NODE_RUN)
bare_script = os.path.join(npm_dir, "bench-bare.mjs")
with open(bare_script, "w") as f:
    f.write(NODE_BARE)
warm_script = os.path.join(npm_dir, "bench-warm.mjs")
with open(warm_script, "w") as f:
    f.write(NODE_WARM)


def fresh():
    """The last output removed, outside the timing: each face writes a new file, as freeing the
    old one's pages would weigh on whichever truncates it."""
    if os.path.exists(out):
        os.remove(out)


def command_line():
    fresh()
    with open(corpus, "rb") as stdin, open(out, "wb") as stdout:
        start = time.perf_counter()
        subprocess.run([orvane] + (["--bibtex"] if bibtex else []), stdin=stdin, stdout=stdout,
                       stderr=subprocess.DEVNULL, check=True, env=base_env)
        return time.perf_counter() - start


# The whole-text forms also time the call alone (the text already read), the call again on the
# same text, and, in the same process, one plain copy of the text: a new object of its size,
# which the output has to be.
parts = {}


def inside(command, name, env=None, cwd=None):
    fresh()
    said = subprocess.run(command, capture_output=True, text=True, check=True, env=env, cwd=cwd).stdout.split()
    if len(said) > 2:
        parts.setdefault(name, []).append(tuple(float(value) for value in said[2:5]))
    return float(said[0])


def same_as_command_line(take):
    take()
    with open(out, "rb") as f:
        return f.read()


env = dict(base_env, PYTHONPATH=python_path, LD_LIBRARY_PATH=library_dir)
faces = {
    "command line": command_line,
    "Python, whole": lambda: inside(["/usr/bin/python3", "-c", PYTHON], "Python, whole", env=env),
    "Python, Run": lambda: inside(["/usr/bin/python3", "-c", PYTHON_RUN], "", env=env),
    "Python, Run, no changes": lambda: inside(["/usr/bin/python3", "-c", PYTHON_BARE], "", env=env),
    "Node, whole": lambda: inside(["node", "--expose-gc", script], "Node, whole", cwd=npm_dir,
                                  env=base_env),
    "Node, Run": lambda: inside(["node", run_script], "", cwd=npm_dir, env=base_env),
    "Node, Run, no changes": lambda: inside(["node", bare_script], "", cwd=npm_dir, env=base_env),
    "Node, Run, warm": lambda: inside(["node", warm_script], "", cwd=npm_dir, env=base_env),
}
outputs = {name: same_as_command_line(take) for name, take in faces.items()}
if len(set(outputs.values())) != 1:
    sys.exit("bindings.py: the faces' outputs differ")
times = {name: [] for name in faces}
for round_number in range(rounds):
    turn = round_number % len(faces)
    order = list(faces)[turn:] + list(faces)[:turn]
    for name in order:
        times[name].append(faces[name]())
os.remove(out)
base = statistics.median(times["command line"])
print(f"{os.path.basename(corpus)} ({os.path.getsize(corpus) / 1e6:.0f} MB){' --bibtex' if bibtex else ''}"
      f"{', huge pages' if huge else ''}{', memory kept' if kept else ''}, "
      f"medians of {rounds} interleaved rounds:")
for name, values in times.items():
    median = statistics.median(values)
    print(f"  {name:24} {median * 1000:8.0f} ms  {median / base:5.2f}x the command line")
for name, measured in parts.items():
    call, copy, again = (statistics.median(each[k] for each in measured[-rounds:])
                         for k in range(3))
    print(f"  {name}: filter() alone {call * 1000:.0f} ms ({call / base:.2f}x), again on the same text "
          f"{again * 1000:.0f} ms ({again / base:.2f}x), one copy of the text {copy * 1000:.0f} ms")
