"""The Python module as its users meet it, installed (not from the source tree): every text case
of the end-to-end tables gives the command line's bytes, warnings and changes; parts, str and
bytes, tables, and each misuse a clear exception.

    ORVANE_CLI=build/orvane ORVANE_SOURCE=. python3 -m unittest discover -s python/tests

The module and liborvane.so.0 are found as installed (PYTHONPATH and LD_LIBRARY_PATH may point
into a prefix); orvane.__file__ must not be in the source tree.
"""
import base64
import json
import os
import pydoc
import subprocess
import sys
import tempfile
import tracemalloc
import unittest

import orvane

CLI = os.environ["ORVANE_CLI"]
SOURCE = os.environ["ORVANE_SOURCE"]
SMALL_EXPORT = os.path.join(SOURCE, "tests", "fixtures", "ranges", "RangeMessage-small.xml")


def cli(options, data):
    return subprocess.run([CLI, *options], input=data, capture_output=True, check=False)


def cases():
    lines = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "text_cases.py")], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    return [dict(c, input=base64.b64decode(c["input"])) for c in map(json.loads, lines)]


def check_lines(changes):
    """The changes as orvane --check words them."""
    return [f"-:{c.line}:{c.old.decode('latin-1')} would be written as {c.new.decode('latin-1')}." for c in changes]


class Installed(unittest.TestCase):
    def test_not_the_source_tree(self):
        self.assertFalse(os.path.abspath(orvane.__file__).startswith(os.path.abspath(SOURCE) + os.sep),
                         orvane.__file__)


class OneAnswer(unittest.TestCase):
    def test_every_case_as_the_command_line(self):
        all_cases = cases()
        self.assertGreaterEqual(len(all_cases), 50)
        tables = {}
        for case in all_cases:
            with self.subTest(case["name"]):
                ranges = None
                if case["ranges"]:
                    ranges = tables.setdefault(case["ranges"], orvane.Table.load(case["ranges"]))
                options = case["options"] + ([f"--ranges={case['ranges']}"] if case["ranges"] else [])
                got = orvane.filter(case["input"], bibtex="--bibtex" in options, isbn13="--isbn13" in options,
                                    ranges=ranges)
                want = cli(options, case["input"])
                self.assertEqual(got.output, want.stdout)
                self.assertEqual("".join(w.text for w in got.warnings).encode(), want.stderr)
                check = cli(["--check", *options], case["input"]).stderr.decode("latin-1").splitlines()
                self.assertEqual(check_lines(got.changes), [line for line in check if " would be written as " in line])
                for c in got.changes:
                    self.assertEqual(case["input"][c.offset:c.offset + len(c.old)], c.old)
                    self.assertEqual(got.output[c.output_offset:c.output_offset + len(c.new)], c.new)
        for table in tables.values():
            table.close()

    def test_a_text_of_any_size_whole_as_the_command_line(self):
        # The output is made of the text and the changes: empty, all one change, and past the
        # size whose pages are asked to be huge, with numbers at its two ends.
        large = b"0201633612 " + b"x 9780201896831 0-201-63361-2 y\n" * 300_000 + b"0201633612"
        for data in (b"", b"0201633612", large):
            with self.subTest(size=len(data)):
                got = orvane.filter(data)
                self.assertEqual(got.output, cli([], data).stdout)
                self.assertEqual(type(got.output), bytes)
        self.assertEqual(orvane.filter("").output, "")

    def test_any_buffer_as_its_bytes_without_a_copy_of_the_whole(self):
        data = b"@book{k, isbn = {0201633612}}\nx 0201633613 9780201896831 \n"
        want = orvane.filter(data, bibtex=True)
        spaced = bytes(b for byte in data for b in (byte, 0x20))
        for given in (bytearray(data), memoryview(data), memoryview(bytearray(data)).cast("H"),
                      memoryview(spaced)[::2]):
            with self.subTest(given=given), orvane.Run(bibtex=True) as run:
                self.assertEqual(orvane.filter(given, bibtex=True), want)
                self.assertEqual(run.feed(given) + run.finish(), want.output)
                self.assertEqual((run.warnings, run.changes), (want.warnings, want.changes))
        # The output is the one new object of the text's size that the call makes.
        large = bytearray(b"no number here. " * 1_000_000) + b"0201633612\n"
        tracemalloc.start()
        try:
            got = orvane.filter(large)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual(got.output, bytes(large[:-11]) + b"0-201-63361-2\n")
        self.assertLess(peak, len(large) * 5 // 4)

    def test_parts_of_any_size_give_the_whole_answer(self):
        data = b"@book{k, isbn = {0201633612},\r\n isbn = {0201633613}}\nx 9780201896831 \xff\n@book{"
        whole = orvane.filter(data, bibtex=True)
        for size in (1, 2, 3, 7, 64):
            with self.subTest(size=size), orvane.Run(bibtex=True) as run:
                output = b"".join(run.feed(data[i:i + size]) for i in range(0, len(data), size)) + run.finish()
                self.assertEqual((output, run.warnings, run.changes), (whole.output, whole.warnings, whole.changes))
                self.assertEqual(run.warning_count, 2)

    def test_a_file_streamed_to_a_writer_as_the_command_line(self):
        data = b"@book{k, isbn = {0201633612}}\n" * 40000 + b"@book{l, isbn = {0201633613}}\n"
        with tempfile.TemporaryFile() as source, tempfile.TemporaryFile() as target:
            source.write(data)
            source.seek(0)
            with orvane.Run(bibtex=True, output=target.write, name="refs.bib") as run:
                self.assertEqual(run.feed_file(source) + run.finish(), b"")
            target.seek(0)
            self.assertEqual(target.read(), cli(["--bibtex"], data).stdout)
            self.assertEqual([(w.line, w.kind) for w in run.warnings], [(40001, orvane.WarningKind.CHECK_DIGIT)])
            self.assertEqual(len(run.changes), 40000)
        # Without the changes gathered: the same bytes and warnings, no changes.
        with orvane.Run(bibtex=True, changes=False) as run:
            self.assertEqual(run.feed(data) + run.finish(), cli(["--bibtex"], data).stdout)
            self.assertEqual((len(run.warnings), run.changes), (1, []))

    def test_str_in_str_out_offsets_in_characters(self):
        text = "Caf\u00e9 \U0001f600 0201633612, bad 0201633613, \udcff kept\n"
        got = orvane.filter(text, name="list.txt")
        self.assertEqual(got.output, text.replace("0201633612", "0-201-63361-2"))
        self.assertEqual(got.output.encode("utf-8", "surrogateescape"),
                         cli([], text.encode("utf-8", "surrogateescape")).stdout)
        (change,), (warning,) = got.changes, got.warnings
        self.assertEqual(text[change.offset:change.offset + 10], "0201633612")
        self.assertEqual(got.output[change.output_offset:change.output_offset + 13], "0-201-63361-2")
        self.assertEqual(text[warning.offset:warning.offset + 10], "0201633613")
        self.assertEqual((warning.name, warning.line, warning.kind, warning.counted),
                         ("list.txt", 1, orvane.WarningKind.CHECK_DIGIT, True))
        self.assertEqual(warning.text, "list.txt:1:invalid ISBN-10 value [0201633613].\n")


class Tables(unittest.TestCase):
    def test_from_bytes_and_from_a_path(self):
        with open(SMALL_EXPORT, "rb") as f:
            data = f.read()
        text = b"9789969500127\n"
        want = cli([f"--ranges={SMALL_EXPORT}"], text).stdout
        self.assertNotEqual(want, text)
        for source in (data, SMALL_EXPORT):
            with orvane.Table.load(source) as table:
                self.assertEqual(orvane.filter(text, ranges=table).output, want)

    def test_a_refused_export_in_the_command_lines_words(self):
        cases = [(b"<x/>", "r.xml"), (b"", "empty.xml"), ("/nonexistent/r.xml", None)]
        for source, name in cases:
            with self.subTest(source=source), self.assertRaises(orvane.ExportError) as caught:
                orvane.Table.load(source, name=name)
            path = name if isinstance(source, bytes) else source
            if isinstance(source, bytes):
                with open(os.path.join(os.environ.get("TMPDIR", "/tmp"), f"orvane-{os.getpid()}-{name}"), "wb") as f:
                    f.write(source)
                path = f.name
            said = cli([f"--ranges={path}"], b"").stderr.decode().strip()
            if isinstance(source, bytes):
                os.unlink(path)
                said = said.replace(path, name)
            self.assertEqual("?? " + str(caught.exception), said)

    def test_a_table_closed_under_a_run_lasts_until_the_run_ends(self):
        table = orvane.Table.load(SMALL_EXPORT)
        run = orvane.Run(ranges=table)
        table.close()
        self.assertTrue(table.closed)
        self.assertEqual(run.feed(b"9789969500127\n"), cli([f"--ranges={SMALL_EXPORT}"], b"9789969500127\n").stdout)
        run.close()
        with self.assertRaisesRegex(ValueError, "closed"):
            orvane.filter(b"x", ranges=table)


class Misuse(unittest.TestCase):
    def test_each_a_clear_exception(self):
        run = orvane.Run()
        run.finish()
        with self.assertRaisesRegex(ValueError, "finished"):
            run.feed(b"x")
        run.close()
        run.close()
        for call in (lambda: run.feed(b"x"), run.finish, lambda: run.warning_count):
            with self.assertRaisesRegex(ValueError, "closed"):
                call()
        with orvane.Run() as other:
            for call in (lambda: other.feed("text"), lambda: other.feed_file(b"bytes")):
                with self.assertRaises(TypeError):
                    call()
        with self.assertRaises(TypeError):
            orvane.Run(output="file.txt")
        # A writer that fails ends the run with its own exception; nothing more is written.
        written = []
        def failing(view):
            written.append(bytes(view))
            raise OSError("disk full")
        with orvane.Run(output=failing) as run:
            with self.assertRaisesRegex(OSError, "disk full"):
                run.feed(b"0201633612\n" * 3)
            with self.assertRaises(orvane.Error) as caught:
                run.feed(b"0201633612\n")
            self.assertEqual(caught.exception.status, 2)  # cancelled
        self.assertEqual(written, [b"0-201-63361-2\n0-201-63361-2\n0-201-63361-2\n"])
        for call in (lambda: orvane.filter(12), lambda: orvane.Table.load(12), lambda: orvane.Run(ranges="r.xml")):
            with self.assertRaises(TypeError):
                call()


class Help(unittest.TestCase):
    def test_help_reads_well(self):
        page = pydoc.render_doc(orvane, renderer=pydoc.plaintext)
        for said in ("Hyphenate the ISBNs in text", "filter(text", "class Run", "class Table", "feed(self, data"):
            self.assertIn(said, page)
        self.assertEqual(orvane.library_version(), cli(["--version"], b"").stdout.split()[1].decode())


if __name__ == "__main__":
    unittest.main()
