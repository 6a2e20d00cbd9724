"""Hyphenate the ISBNs in text, byte for byte as the orvane command does.

orvane finds the apparent ISBNs in a text, checks their check digits, and gives the text back
with every valid ISBN-10 and ISBN-13 hyphenated from the International ISBN Agency's ranges;
everything else is left exactly as it came. Wrong check digits become warnings.

    >>> import orvane
    >>> result = orvane.filter("Design Patterns, ISBN 0201633612\\n")
    >>> result.output
    'Design Patterns, ISBN 0-201-63361-2\\n'
    >>> [w.message for w in orvane.filter(b"0201633613\\n").warnings]
    ['invalid ISBN-10 value [0201633613]']

A text too large to hold is fed in parts:

    with orvane.Run(bibtex=True, name="refs.bib") as run:
        for part in parts:
            out.write(run.feed(part))
        out.write(run.finish())
    run.warnings, run.changes

Bytes in give bytes out; a str in gives a str out (its offsets count characters, not bytes).
Ranges other than the built-in ones come from an agency export: orvane.Table.load(path or
bytes). The library is liborvane.so.0; ORVANE_LIBRARY in the environment names another file.
"""

from __future__ import annotations

import ctypes
import enum
import os
import sys
from dataclasses import dataclass
from typing import Callable, List, Optional, Union

__all__ = ["filter", "Run", "Table", "Result", "Change", "WarningKind", "Error",
           "ExportError", "library_version"]

_library = ctypes.CDLL(os.environ.get("ORVANE_LIBRARY") or "liborvane.so.0")

_OK, _OUT_OF_MEMORY, _CANCELLED, _BAD_EXPORT, _MISUSE, _HOOK_FAILED = range(6)


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("bibtex", ctypes.c_bool), ("isbn13", ctypes.c_bool)]


class _Warning(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("line", ctypes.c_int64), ("offset", ctypes.c_uint64),
                ("message", ctypes.c_void_p), ("message_length", ctypes.c_size_t),
                ("text", ctypes.c_void_p), ("text_length", ctypes.c_size_t),
                ("counted", ctypes.c_bool), ("kind", ctypes.c_int)]


class _Change(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("line", ctypes.c_int64), ("offset", ctypes.c_uint64),
                ("output_offset", ctypes.c_uint64), ("old_text", ctypes.c_void_p),
                ("old_length", ctypes.c_size_t), ("new_text", ctypes.c_void_p),
                ("new_length", ctypes.c_size_t)]


_OUTPUT = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_WARNING = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.POINTER(_Warning))
_CHANGE = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.POINTER(_Change))


class _Hooks(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("context", ctypes.c_void_p), ("output", _OUTPUT),
                ("warning", _WARNING), ("change", _CHANGE)]


def _declare(name, result, *arguments):
    function = getattr(_library, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


_version = _declare("orvane_version", ctypes.c_uint)
_status_text = _declare("orvane_status_text", ctypes.c_char_p, ctypes.c_int)
_run_create = _declare("orvane_run_create", ctypes.c_void_p, ctypes.POINTER(_Options), ctypes.c_void_p,
                       ctypes.c_char_p, ctypes.POINTER(_Hooks))
_run_room = _declare("orvane_run_room", ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t))
_run_fed = _declare("orvane_run_fed", ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t)
_run_finish = _declare("orvane_run_finish", ctypes.c_int, ctypes.c_void_p)
_run_status_text = _declare("orvane_run_status_text", ctypes.c_char_p, ctypes.c_void_p)
_run_warning_count = _declare("orvane_run_warning_count", ctypes.c_uint64, ctypes.c_void_p)
_run_free = _declare("orvane_run_free", None, ctypes.c_void_p)
_table_load = _declare("orvane_table_load", ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                       ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t)
_table_read = _declare("orvane_table_read", ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                       ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t)
_table_free = _declare("orvane_table_free", None, ctypes.c_void_p)

# A view of the library's bytes without a copy, for an output callable of the caller's.
_view = ctypes.pythonapi.PyMemoryView_FromMemory
_view.restype = ctypes.py_object
_view.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int]
_READ_ONLY, _WRITABLE = 0x100, 0x200

# A bytes object made uninitialised, to be filled before anyone else sees it, and its buffer.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.restype = ctypes.py_object
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_bytes_at = ctypes.pythonapi.PyBytes_AsString
_bytes_at.restype = ctypes.c_void_p
_bytes_at.argtypes = [ctypes.py_object]

# Linux's advice that fresh memory be backed by huge pages: a large output's first touch then
# costs one fault for each 2 MiB instead of one for each 4 KiB (a tenth of the time or less,
# measured on a 100 MB output, where the faults were most of filter()'s time).
_HUGE_PAGE = 2 << 20
_MADV_HUGEPAGE = 14
_madvise = getattr(ctypes.CDLL(None), "madvise", None) if sys.platform.startswith("linux") else None
if _madvise is not None:
    _madvise.restype = ctypes.c_int
    _madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

# Messages and names are bytes as the text had them; as str, bytes that are not UTF-8 are kept
# as surrogates, so that nothing is lost either way.
_ENCODING, _ERRORS = "utf-8", "surrogateescape"


def library_version() -> str:
    """The version of liborvane that this module runs on, as "3.07"."""
    number = _version()
    return f"{number // 10000}.{number // 100 % 100:02d}"


class Error(Exception):
    """A run or a table load that failed, in the library's words; status is its number."""

    def __init__(self, message: str, status: int):
        super().__init__(message)
        self.status = status


class ExportError(Error, ValueError):
    """A range export that was refused, in the words of orvane --ranges."""


class WarningKind(enum.IntEnum):
    """What a warning is about."""
    CHECK_DIGIT = 1   #: a wrong check digit
    PREFIX = 2        #: an ISBN-13 whose prefix is neither 978 nor 979
    BIBTEX = 3        #: a BibTeX entry's structure
    UNPLACED = 4      #: a valid ISBN that no range places (a note, not counted)
    WOULD_CHANGE = 5  #: orvane --check: a number that would be written otherwise


@dataclass(frozen=True)
class Warning:  # noqa: A001 -- orvane.Warning; left out of __all__, so that * keeps the builtin
    """A warning: the input's name, its line, the offset of what it is about, the message
    without its final period, the line orvane writes to standard error for it, whether it counts
    (a note about the table does not) and its kind."""
    name: str
    line: int
    offset: int
    message: str
    text: str
    counted: bool
    kind: Union[WarningKind, int]


@dataclass(frozen=True)
class Change:
    """A number written otherwise than it came: its line, its offsets in the input and of its
    new text in the output, and the two texts."""
    name: str
    line: int
    offset: int
    output_offset: int
    old: Union[str, bytes]
    new: Union[str, bytes]


@dataclass(frozen=True)
class Result:
    """What filter() gives: the output (str for a str, else bytes), the warnings, the changes."""
    output: Union[str, bytes]
    warnings: List[Warning]
    changes: List[Change]


def _text(pointer, length) -> str:
    return ctypes.string_at(pointer, length).decode(_ENCODING, _ERRORS)


class Table:
    """A table of ranges read from an agency export (RangeMessage.xml), with every check of
    orvane --ranges. Runs made over it keep it alive; close() frees it once they are done."""

    def __init__(self, handle, name):
        self._handle = handle
        self._runs = 0
        self._closing = False
        self.name = name

    @classmethod
    def load(cls, source: Union[str, bytes, bytearray, memoryview, "os.PathLike[str]"],
             name: Optional[str] = None) -> "Table":
        """Reads the export in bytes, or in the file at a path (str or os.PathLike). Raises
        ExportError with the fault as orvane --ranges words it, or MemoryError."""
        handle = ctypes.c_void_p()
        fault = ctypes.create_string_buffer(1024)
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            shown = name if name is not None else "-"
            status = _table_load(data, len(data), shown.encode(_ENCODING, _ERRORS), ctypes.byref(handle),
                                 fault, len(fault))
        elif isinstance(source, (str, os.PathLike)):
            path = os.fsencode(source)
            shown = name if name is not None else os.fsdecode(path)
            status = _table_read(path, None if name is None else name.encode(_ENCODING, _ERRORS),
                                 ctypes.byref(handle), fault, len(fault))
        else:
            raise TypeError(f"Table.load takes bytes or a path, not {type(source).__name__}")
        if status == _OUT_OF_MEMORY:
            raise MemoryError(_status_text(status).decode())
        if status != _OK:
            raise ExportError(fault.value.decode(_ENCODING, _ERRORS), status)
        return cls(handle.value, shown)

    @property
    def closed(self) -> bool:
        return self._handle is None or self._closing

    def close(self) -> None:
        """Frees the table, now or when the last run over it ends; a second close does nothing."""
        self._closing = True
        if self._runs == 0 and self._handle is not None:
            _table_free(self._handle)
            self._handle = None

    def _taken(self):
        if self.closed:
            raise ValueError("the table is closed")
        self._runs += 1
        return self._handle

    def _given_back(self):
        self._runs -= 1
        if self._closing:
            self.close()

    def __enter__(self) -> "Table":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None and self._runs == 0:
            _table_free(self._handle)
            self._handle = None


class Run:
    """One filtering of one text, fed in parts: feed() and finish() return the output made so
    far; the warnings and changes gather in the lists of those names (offsets in bytes). Raises
    Error where the library fails (MemoryError where memory runs out), ValueError once closed.

    With output (a file's write, say), each piece of the output goes to it as it is made, as a
    memoryview valid during the call only, without a copy, and feed() and finish() return b"":
    a file filtered into another costs no more memory than its longest line. With
    changes=False the changes are not gathered (changes stays empty), which spares a Python
    call for each number rewritten."""

    _writes = True  # whether the library hands the output over

    def __init__(self, *, bibtex: bool = False, isbn13: bool = False, ranges: Optional[Table] = None,
                 name: str = "-", output: Optional[Callable[[memoryview], object]] = None,
                 changes: bool = True):
        if output is not None and not callable(output):
            raise TypeError(f"output must be callable, not {type(output).__name__}")
        self._take = output
        if ranges is not None and not isinstance(ranges, Table):
            raise TypeError(f"ranges must be a Table, not {type(ranges).__name__}")
        self.warnings: List[Warning] = []
        self.changes: List[Change] = []
        self._pieces: List[bytes] = []  # the output since it was last taken
        self._error: Optional[BaseException] = None
        self._table = ranges
        self._run = None
        self._finished = False
        options = _Options(ctypes.sizeof(_Options), bool(bibtex), bool(isbn13))
        # The callbacks live as long as the run: the library holds their addresses.
        self._hooks = _Hooks(ctypes.sizeof(_Hooks), None,
                             _OUTPUT(self._output) if self._writes else _OUTPUT(), _WARNING(self._warning),
                             _CHANGE(self._change) if changes else _CHANGE())
        table = ranges._taken() if ranges is not None else None
        self._run = _run_create(ctypes.byref(options), table, str(name).encode(_ENCODING, _ERRORS),
                                ctypes.byref(self._hooks))
        if not self._run:
            if ranges is not None:
                ranges._given_back()
            raise MemoryError("Out of memory")

    # The hooks: each keeps what it is given, and an exception of its own ends the run.
    def _output(self, _, bytes_, count):
        try:
            if self._take is not None:
                self._take(_view(bytes_, count, _READ_ONLY))
            else:
                self._pieces.append(ctypes.string_at(bytes_, count))
            return True
        except BaseException as error:  # noqa: BLE001 -- handed back to the caller by _check
            self._error = error
            return False

    def _warning(self, _, given):
        try:
            w = given.contents
            kind = w.kind
            try:
                kind = WarningKind(kind)
            except ValueError:
                pass
            self.warnings.append(Warning(w.name.decode(_ENCODING, _ERRORS), w.line, w.offset,
                                         _text(w.message, w.message_length), _text(w.text, w.text_length),
                                         w.counted, kind))
            return True
        except BaseException as error:  # noqa: BLE001
            self._error = error
            return False

    def _change(self, _, given):
        try:
            c = given.contents
            self.changes.append(Change(c.name.decode(_ENCODING, _ERRORS), c.line, c.offset, c.output_offset,
                                       ctypes.string_at(c.old_text, c.old_length),
                                       ctypes.string_at(c.new_text, c.new_length)))
            return True
        except BaseException as error:  # noqa: BLE001
            self._error = error
            return False

    def _check(self, status):
        if self._error is not None:
            error, self._error = self._error, None
            raise error
        if status == _OK:
            return
        words = _run_status_text(self._run).decode()
        if status == _OUT_OF_MEMORY:
            raise MemoryError(words)
        raise Error(words, status)

    def _taken_output(self) -> bytes:
        output = b"".join(self._pieces)
        self._pieces.clear()
        return output

    def _open(self):
        if self._run is None:
            raise ValueError("the run is closed")
        if self._finished:
            raise ValueError("the run is finished")

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> bytes:
        """Gives the run the next part of its text; returns the output of its whole lines."""
        self._open()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"feed takes bytes, not {type(data).__name__}")
        self._feed(data)
        return self._taken_output()

    def _feed(self, data):
        # The bytes (of bytes, a bytearray or any other buffer alike) are copied into the
        # library's buffer through a view of them, room by room, as feed_file reads into it: no
        # copy of the whole is made here, and this costs what orvane_run_feed's own copy does.
        with _byte_view(data) as source:
            at = 0
            while at < len(source):
                room = self._room()
                count = min(len(room), len(source) - at)
                room[:count] = source[at:at + count]
                self._check(_run_fed(self._run, count))
                at += count

    def _room(self) -> memoryview:
        """A writable view of the library's buffer, where the next bytes of the text go."""
        space = ctypes.c_size_t()
        room = _run_room(self._run, ctypes.byref(space))
        if not room:
            self._check(_run_fed(self._run, 0))
            raise MemoryError("Out of memory")
        return _view(room, space.value, _WRITABLE)

    def feed_file(self, file) -> bytes:
        """Feeds the run the rest of a binary file (anything with readinto), read straight into
        the library's buffer without a copy; returns the output of its whole lines."""
        self._open()
        if not hasattr(file, "readinto"):
            raise TypeError(f"feed_file takes a binary file, not {type(file).__name__}")
        while True:
            count = file.readinto(self._room())
            if not count:
                self._check(_run_fed(self._run, 0))
                break
            self._check(_run_fed(self._run, count))
        return self._taken_output()

    def finish(self) -> bytes:
        """Ends the text; returns the rest of the output."""
        self._open()
        self._finished = True
        self._check(_run_finish(self._run))
        return self._taken_output()

    @property
    def warning_count(self) -> int:
        """The warnings that count (those that make orvane --check fail)."""
        if self._run is None:
            raise ValueError("the run is closed")
        return _run_warning_count(self._run)

    def close(self) -> None:
        """Frees the run, finished or not; a second close does nothing."""
        if self._run is not None:
            _run_free(self._run)
            self._run = None
            if self._table is not None:
                self._table._given_back()

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_run", None) is not None:
            self.close()


class _Unwritten(Run):
    """A run whose output is not handed over: filter() makes it of the input and the changes."""
    _writes = False


def _byte_view(data: Union[bytes, bytearray, memoryview]) -> memoryview:
    """A flat view of a buffer's bytes, whatever its format and shape; a buffer whose bytes are
    not in one piece (a view with steps) is copied into one."""
    with memoryview(data) as view:
        if view.c_contiguous:
            return view.cast("B")
    return memoryview(bytes(data))


def _applied(data: Union[bytes, memoryview], changes: List[Change]) -> bytes:
    """data with each change's old text replaced by its new, which is what the run writes: one
    new bytes object, each piece copied into it once (a piece that would not fit raises, as the
    views are bounded). A large one's pages are asked to be huge before they are first touched."""
    size = len(data) + sum(len(c.new) - len(c.old) for c in changes)
    if size == 0:
        return b""
    output = _new_bytes(None, size)
    at = _bytes_at(output)
    if _madvise is not None and size >= 4 * _HUGE_PAGE:
        first = (at + _HUGE_PAGE - 1) // _HUGE_PAGE * _HUGE_PAGE
        _madvise(first, (at + size) // _HUGE_PAGE * _HUGE_PAGE - first, _MADV_HUGEPAGE)
    with _view(at, size, _WRITABLE) as made, memoryview(data) as view:
        to = done = 0
        for c in changes:
            made[to:to + c.offset - done] = view[done:c.offset]
            to += c.offset - done
            made[to:to + len(c.new)] = c.new
            to += len(c.new)
            done = c.offset + len(c.old)
        made[to:] = view[done:]
    return output


def _characters(data: bytes, offsets):
    """The str index of each byte offset of data, in one pass over the offsets in order."""
    found = {}
    at, index = 0, 0
    for offset in sorted(set(offsets)):
        index += len(data[at:offset].decode(_ENCODING, _ERRORS))
        at = offset
        found[offset] = index
    return found


def filter(text: Union[str, bytes, bytearray, memoryview], *, bibtex: bool = False,  # noqa: A001
           isbn13: bool = False, ranges: Optional[Table] = None, name: str = "-") -> Result:
    """Filters a whole text as orvane [--bibtex] [--isbn13] does: the output, byte for byte the
    command's, with its warnings and changes. bibtex changes only the ISBN fields of BibTeX
    entries; isbn13 writes each ISBN-10 as its ISBN-13; ranges is a Table (default: the built-in
    ranges); name is the input's name in the warnings. A str gives a str, and offsets count its
    characters; bytes give bytes, and offsets count bytes."""
    as_str = isinstance(text, str)
    if as_str:
        data = text.encode(_ENCODING, _ERRORS)
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = _byte_view(text)
    else:
        raise TypeError(f"filter takes str or bytes, not {type(text).__name__}")
    # The output is the input with the changes made: built of the two at the end, it is the one
    # new object of the text's size that the call makes.
    with _Unwritten(bibtex=bibtex, isbn13=isbn13, ranges=ranges, name=name) as run:
        run._open()
        run._feed(data)
        run._finished = True
        run._check(_run_finish(run._run))
        warnings, changes = run.warnings, run.changes
    output = _applied(data, changes)
    if not as_str:
        return Result(output, warnings, changes)
    inside = _characters(data, [w.offset for w in warnings] + [c.offset for c in changes])
    outside = _characters(output, [c.output_offset for c in changes])
    return Result(output.decode(_ENCODING, _ERRORS),
                  [Warning(w.name, w.line, inside[w.offset], w.message, w.text, w.counted, w.kind)
                   for w in warnings],
                  [Change(c.name, c.line, inside[c.offset], outside[c.output_offset],
                          c.old.decode(_ENCODING, _ERRORS), c.new.decode(_ENCODING, _ERRORS))
                   for c in changes])
