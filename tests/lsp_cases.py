#!/usr/bin/env python3
"""orvane --lsp as an editor drives it: each case is a session of messages sent in turn, each
followed by what the server must answer (the messages it sends before the next is sent, found by
their id or their method), and the exit status. Malformed input gets the protocol's answer, and
nothing but protocol ever reaches standard output.

    lsp_cases.py ORVANE [WORD ...]      with words, only the cases whose names hold one
"""
import bisect
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time

ORVANE = sys.argv[1] if len(sys.argv) > 1 else "orvane"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SMALL_EXPORT = os.path.join(SOURCE, "tests", "fixtures", "ranges", "RangeMessage-small.xml")
# How long an awaited message may take: a wait ends when the message comes, so this is reached
# only where it never does (a fault), and is long enough for a slow build on a busy machine.
DEADLINE = 120


class Session:
    """A server and the client's side of its pipes."""

    def __init__(self, env=None, preexec=None):
        self.process = subprocess.Popen([ORVANE, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, preexec_fn=preexec)
        self.buffer = bytearray()
        self.stray = b""  # bytes on standard output that are not a message

    def send_raw(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        body = json.dumps(dict({"jsonrpc": "2.0"}, **message)).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def receive(self, timeout):
        """The next message, or None when none comes in time or the output ends."""
        end = time.monotonic() + timeout
        while True:
            header_end = self.buffer.find(b"\r\n\r\n")
            if header_end >= 0:
                header = self.buffer[:header_end]
                if not header.startswith(b"Content-Length: "):
                    self.stray += bytes(self.buffer)
                    self.buffer = bytearray()
                else:
                    length = int(header.split(b":")[1])
                    if len(self.buffer) >= header_end + 4 + length:
                        body = bytes(self.buffer[header_end + 4:header_end + 4 + length])
                        del self.buffer[:header_end + 4 + length]
                        return json.loads(body)
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            if not chunk:
                return None
            self.buffer += chunk

    def until(self, test, timeout=DEADLINE):
        """Messages until one passes test; all of them."""
        seen = []
        while True:
            message = self.receive(timeout)
            if message is None:
                return seen, None
            seen.append(message)
            if test(message):
                return seen, message

    def close(self):
        """Ends the session; messages still on their way (diagnostics after a debounce, say) are
        protocol, and only other bytes count as stray."""
        self.process.stdin.close()
        status = self.process.wait(timeout=DEADLINE)
        self.buffer += self.process.stdout.read()
        while self.receive(0) is not None:
            pass
        self.stray += bytes(self.buffer)
        return status


def limited(session, kind, amount):
    """Starts the session's server again under a limit (a resource.RLIMIT_ name and its amount),
    or with none where amount is None."""
    import resource
    session.close()
    which = getattr(resource, kind)
    session.__init__(preexec=None if amount is None else lambda: resource.setrlimit(which, (amount, amount)))


def request(ident, method, params=None):
    return {"id": ident, "method": method, "params": params or {}}


def notification(method, params=None):
    return {"method": method, "params": params or {}}


def opened(uri, text, language="bibtex"):
    return notification("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": language,
                                                                  "version": 1, "text": text}})


def position(line, character):
    return {"line": line, "character": character}


def span(line, start, end):
    return {"start": position(line, start), "end": position(line, end)}


INITIALIZE = request(1, "initialize", {"capabilities": {}})
BIB = "@book{k,\n  title = {Caf\u00e9 \u2615 \U0001d11e},  isbn = {0201633613},\n  isbn = {0201633612},\n}\n"
URI = "file:///w/refs.bib"
CASES = []


def case(name):
    """Adds a case: a function of a fresh session that returns the problems it saw; its
    status attribute, where set, is the exit status it expects (0 by default)."""
    def add(body):
        CASES.append((name, body))
        return body
    return add


def run_cases(words):
    failures = 0
    chosen = [(name, body) for name, body in CASES if not words or any(word in name for word in words)]
    for name, body in chosen:
        session = Session()
        try:
            problems = body(session) or []
        except Exception as error:  # noqa: BLE001 -- a case that breaks is a failed case
            problems = [f"{type(error).__name__}: {error}"]
        status = session.close() if session.process.poll() is None else session.process.returncode
        if session.stray:
            problems.append(f"bytes on standard output that are not protocol: {session.stray[:200]!r}")
        if status != getattr(body, "status", 0):
            problems.append(f"exit status {status}, expected {getattr(body, 'status', 0)}")
        for problem in problems:
            failures += 1
            print(f"FAILED {name}: {problem}")
    print(f"{len(chosen) - min(failures, len(chosen))} passed, {failures} failed")
    return 1 if failures or not chosen else 0


def answer(session, ident, timeout=DEADLINE):
    return session.until(lambda m: m.get("id") == ident, timeout)[1]


def diagnostics(session, uri=URI, timeout=DEADLINE):
    message = session.until(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                            and m["params"]["uri"] == uri, timeout)[1]
    return message and message["params"]["diagnostics"]


def shut(session):
    session.send(request(99, "shutdown"))
    reply = answer(session, 99)
    session.send(notification("exit"))
    return [] if reply == {"jsonrpc": "2.0", "id": 99, "result": None} else [f"shutdown answered {reply}"]


@case("a .bib: diagnostics at the number's range in UTF-16, a wrong check digit an error, pushed and pulled")
def _(s):
    s.send(INITIALIZE)
    init = answer(s, 1)
    caps = init["result"]["capabilities"]
    problems = [] if caps["documentFormattingProvider"] and caps["positionEncoding"] == "utf-16" else [f"{caps}"]
    s.send(notification("initialized"))
    s.send(opened(URI, BIB))
    got = diagnostics(s)
    want = [{"range": span(1, 32, 42), "severity": 1, "code": "check-digit", "source": "orvane",
             "message": "invalid ISBN-10 value [0201633613]."}]
    if got != want:
        problems.append(f"diagnostics {got}")
    # The same when the client pulls them; a document not open is an error.
    s.send(request(2, "textDocument/diagnostic", {"textDocument": {"uri": URI}}))
    if answer(s, 2).get("result") != {"kind": "full", "items": want}:
        problems.append("pulled diagnostics")
    s.send(request(3, "textDocument/diagnostic", {"textDocument": {"uri": "file:///w/none.bib"}}))
    if answer(s, 3).get("error", {}).get("code") != -32602:
        problems.append("a pull for a document not open")
    return problems + shut(s)


@case("positions in UTF-8 where the client offers them: columns in bytes, edits at their place")
def _(s):
    s.send(request(1, "initialize", {"capabilities": {"general": {"positionEncodings": ["utf-8", "utf-16"]}}}))
    problems = []
    if answer(s, 1)["result"]["capabilities"]["positionEncoding"] != "utf-8":
        problems.append("UTF-8 not chosen")
    s.send(opened(URI, BIB))
    line = BIB.split("\n")[1]
    start = len(line[:line.index("0201633613")].encode())
    got = diagnostics(s)
    if [d["range"] for d in got] != [span(1, start, start + 10)]:
        problems.append(f"diagnostics {got}")
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": URI}, "options": {}}))
    edits = answer(s, 2)["result"]
    start = len(BIB.split("\n")[2][:BIB.split("\n")[2].index("0201633612")].encode())
    if edits != [{"range": span(2, start, start + 10), "newText": "0-201-63361-2"}]:
        problems.append(f"formatting {edits}")
    return problems + shut(s)


@case("hover on a number: its parts named with the group's area, its other form, or what is wrong")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    uri = "file:///w/hover.txt"
    s.send(opened(uri, "see 0201633612, 978-0-201-89683-1 and\n0201633613 9789969500127 9770201633611 x\n",
                  "plaintext"))
    problems = []
    want = [
        (span(0, 6, 6), span(0, 4, 14), "**ISBN-10 0201633612**\n\ngroup 0 (English language), registrant 201, "
         "publication 63361, check digit 2.\n\nAs ISBN-13 978-0-201-63361-0."),
        (span(0, 33, 33), span(0, 16, 33), "**ISBN-13 978-0-201-89683-1**\n\nprefix 978, group 0 (English language), "
         "registrant 201, publication 89683, check digit 1.\n\nAs ISBN-10 0-201-89683-4."),
        (span(1, 0, 0), span(1, 0, 10), "**ISBN-10 0201633613**\n\nThe check digit is wrong: 2 would make the "
         "number valid."),
        (span(1, 12, 12), span(1, 11, 24), "**ISBN-13 9789969500127**\n\nA valid number that no range of the table "
         "places; it is written as it came."),
        (span(1, 26, 26), span(1, 25, 38), "**ISBN-13 9770201633611**\n\nNot an ISBN: its prefix is neither 978 nor "
         "979."),
        (span(1, 40, 40), None, None),
    ]
    for n, (at, where, value) in enumerate(want):
        s.send(request(10 + n, "textDocument/hover", {"textDocument": {"uri": uri}, "position": at["start"]}))
        got = answer(s, 10 + n).get("result")
        expected = None if value is None else {"contents": {"kind": "markdown", "value": value}, "range": where}
        if got != expected:
            problems.append(f"hover at {at['start']}: {got}")
    return problems + shut(s)


@case("code actions at a number: this ISBN, as ISBN-13, every ISBN, a check digit's fix; formatting the smallest edits")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    text = "see 0201633612 and\nalso 9780201896831, 0201633613\n"
    s.send(opened("file:///w/list.txt", text, "plaintext"))
    published = s.until(lambda m: m.get("method") == "textDocument/publishDiagnostics")[1]
    problems = [] if published and published["params"].get("version") == 1 else [f"published {published}"]
    s.send(request(2, "textDocument/codeAction", {"textDocument": {"uri": "file:///w/list.txt"},
                                                  "range": span(0, 6, 6), "context": {"diagnostics": []}}))
    actions = answer(s, 2)["result"]
    titles = [a["title"] for a in actions]
    if titles != ["Hyphenate this ISBN", "Write as ISBN-13", "Hyphenate every ISBN in this file"]:
        problems.append(f"titles {titles}")
    edit = actions[0]["edit"]["changes"]["file:///w/list.txt"]
    if edit != [{"range": span(0, 4, 14), "newText": "0-201-63361-2"}]:
        problems.append(f"this ISBN: {edit}")
    if actions[1]["edit"]["changes"]["file:///w/list.txt"][0]["newText"] != "978-0-201-63361-0":
        problems.append(f"as ISBN-13: {actions[1]}")
    s.send(request(3, "textDocument/formatting", {"textDocument": {"uri": "file:///w/list.txt"}, "options": {}}))
    edits = answer(s, 3)["result"]
    if edits != [{"range": span(0, 4, 14), "newText": "0-201-63361-2"},
                 {"range": span(1, 5, 18), "newText": "978-0-201-89683-1"}]:
        problems.append(f"formatting {edits}")
    s.send(request(4, "textDocument/rangeFormatting", {"textDocument": {"uri": "file:///w/list.txt"},
                                                       "range": span(1, 0, 30), "options": {}}))
    if answer(s, 4)["result"] != [{"range": span(1, 5, 18), "newText": "978-0-201-89683-1"}]:
        problems.append("range formatting")
    # Away from any number, only the action for the whole file.
    s.send(request(5, "textDocument/codeAction", {"textDocument": {"uri": "file:///w/list.txt"},
                                                  "range": span(0, 0, 1), "context": {"diagnostics": []}}))
    if [a["title"] for a in answer(s, 5)["result"]] != ["Hyphenate every ISBN in this file"]:
        problems.append("actions away from a number")
    # The rewrites are refactors; a wrong check digit has a quick fix that names its diagnostic.
    if [a["kind"] for a in actions] != ["refactor.rewrite", "refactor.rewrite", "source.fixAll"]:
        problems.append(f"kinds {[a['kind'] for a in actions]}")
    s.send(request(6, "textDocument/codeAction", {"textDocument": {"uri": "file:///w/list.txt"},
                                                  "range": span(1, 22, 22), "context": {"diagnostics": []}}))
    fix = answer(s, 6)["result"][0]
    want = {"title": "Correct the check digit to 2", "kind": "quickfix", "isPreferred": True,
            "diagnostics": [{"range": span(1, 20, 30), "severity": 1, "code": "check-digit", "source": "orvane",
                             "message": "invalid ISBN-10 value [0201633613]."}],
            "edit": {"changes": {"file:///w/list.txt": [{"range": span(1, 29, 30), "newText": "2"}]}}}
    if fix != want:
        problems.append(f"the check digit's fix {fix}")
    # The kinds the client asks for, and no others.
    s.send(request(7, "textDocument/codeAction", {"textDocument": {"uri": "file:///w/list.txt"},
                                                  "range": span(0, 6, 6),
                                                  "context": {"diagnostics": [], "only": ["refactor"]}}))
    if [a["title"] for a in answer(s, 7)["result"]] != ["Hyphenate this ISBN", "Write as ISBN-13"]:
        problems.append("only refactors")
    return problems + shut(s)


@case("code actions cost their place: the whole file's edit resolved when chosen, 100 requests on 100,000 numbers")
def _(s):
    # Each request filtering the file and building its every edit (the fault this holds) takes
    # far more than this much processor time for the hundred; the place's search, far less.
    limited(s, "RLIMIT_CPU", 40)
    s.send({"id": 1, "method": "initialize", "params": {"capabilities": {"textDocument": {"codeAction": {
        "resolveSupport": {"properties": ["edit"]}}}}}})
    answer(s, 1)
    uri = "file:///w/many.txt"
    text = "0201633612\n" * 100_000
    s.send(opened(uri, text, "plaintext"))
    problems = []
    for n in range(100):
        line = n * 997
        s.send(request(10 + n, "textDocument/codeAction", {"textDocument": {"uri": uri}, "range": span(line, 3, 3),
                                                         "context": {"diagnostics": []}}))
        actions = (answer(s, 10 + n) or {}).get("result") or []
        if [a["title"] for a in actions] != ["Hyphenate this ISBN", "Write as ISBN-13", "Hyphenate every ISBN in this file"] \
                or actions[0]["edit"]["changes"][uri] != [{"range": span(line, 0, 10), "newText": "0-201-63361-2"}] \
                or "edit" in actions[2]:
            problems.append(f"actions at line {line}: {str(actions)[:300]}")
            break
    s.send(request(200, "codeAction/resolve", actions[2]))
    resolved = (answer(s, 200) or {}).get("result") or {}
    edits = resolved.get("edit", {}).get("changes", {}).get(uri, [])
    if len(edits) != 100_000 or edits[-1] != {"range": span(99_999, 0, 10), "newText": "0-201-63361-2"}:
        problems.append(f"resolved: {len(edits)} edits")
    return problems + shut(s)


@case("BibTeX mode by language or name: a DOI left alone in a .bib, hyphenated in text")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    text = "@book{k, doi = {10.1/9780201633610}, isbn = {0201633612}}\n"
    problems = []
    for ident, (uri, language) in enumerate((("file:///w/a.bib", "plaintext"), ("file:///w/a", "biblatex"),
                                             ("file:///w/a.txt", "plaintext")), start=2):
        s.send(opened(uri, text, language))
        s.send(request(ident, "textDocument/formatting", {"textDocument": {"uri": uri}, "options": {}}))
        count = len(answer(s, ident)["result"])
        if count != (2 if uri.endswith(".txt") else 1):
            problems.append(f"{uri} ({language}): {count} edits")
    return problems + shut(s)


@case("settings: isbn13 from the start; a range export refused in the command line's words, then taken")
def _(s):
    s.send(request(1, "initialize", {"capabilities": {}, "initializationOptions": {"isbn13": True}}))
    answer(s, 1)
    text = "9789969500127 0201633612\n"
    s.send(opened("file:///w/n.txt", text, "plaintext"))
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": "file:///w/n.txt"}, "options": {}}))
    problems = []
    if [e["newText"] for e in answer(s, 2)["result"]] != ["978-0-201-63361-0"]:
        problems.append("isbn13 from initializationOptions")
    s.send(notification("workspace/didChangeConfiguration", {"settings": {"orvane": {"ranges": "/no/such.xml"}}}))
    said = s.until(lambda m: m.get("method") == "window/showMessage")[1]
    want = subprocess.run([ORVANE, "--ranges=/no/such.xml", "x"], capture_output=True, text=True).stderr.strip()
    if not said or said["params"] != {"type": 1, "message": want}:
        problems.append(f"the refusal: {said} (the command line: {want!r})")
    s.send(notification("workspace/didChangeConfiguration",
                        {"settings": {"orvane": {"ranges": SMALL_EXPORT, "isbn13": False}}}))
    s.send(request(3, "textDocument/formatting", {"textDocument": {"uri": "file:///w/n.txt"}, "options": {}}))
    edits = [e["newText"] for e in answer(s, 3)["result"]]
    want = subprocess.run([ORVANE, "--ranges=" + SMALL_EXPORT], input=text, capture_output=True, text=True).stdout
    if " ".join(edits) != " ".join(w for w in want.split() if "-" in w):
        problems.append(f"the export's ranges: {edits}, the command line: {want!r}")
    return problems + shut(s)


@case("settings asked of a client that answers workspace/configuration, at the start and at each change")
def _(s):
    s.send(request(1, "initialize", {"capabilities": {"workspace": {"configuration": True}}}))
    answer(s, 1)
    s.send(notification("initialized"))
    problems = []
    for round_, isbn13, want in ((1, True, "978-0-201-63361-0"), (2, False, "0-201-63361-2")):
        if round_ == 2:
            s.send(notification("workspace/didChangeConfiguration", {"settings": None}))
        asked = s.until(lambda m: m.get("method") == "workspace/configuration")[1]
        if asked is None or asked["params"] != {"items": [{"section": "orvane"}]}:
            return [f"not asked: {asked}"] + shut(s)
        s.send({"id": asked["id"], "result": [{"isbn13": isbn13}]})
        if round_ == 1:
            s.send(opened("file:///w/list.txt", "0201633612\n", "plaintext"))
        s.send(request(10 + round_, "textDocument/formatting", {"textDocument": {"uri": "file:///w/list.txt"},
                                                                "options": {}}))
        edits = answer(s, 10 + round_).get("result") or [{}]
        if edits[0].get("newText") != want:
            problems.append(f"round {round_}: {edits}")
    return problems + shut(s)


@case("the workspace's .bib files checked unopened, again when they change on disk, bounded to its folders")
def _(s):
    import urllib.parse
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "refs", ".hidden"))
        bib = os.path.join(root, "refs", "b c.bib")
        files = {bib: "@book{k,\n  isbn = {0201633613},\n}\n",
                 os.path.join(root, "refs", ".hidden", "x.bib"): "@book{h, isbn = {0201633613}}\n",
                 os.path.join(root, "notes.txt"): "0201633613\n"}
        for path, text in files.items():
            with open(path, "w") as f:
                f.write(text)
        uri = "file://" + urllib.parse.quote(bib)
        s.send(request(1, "initialize", {"rootUri": "file://" + urllib.parse.quote(root), "capabilities": {
            "workspace": {"didChangeWatchedFiles": {"dynamicRegistration": True}}}}))
        answer(s, 1)
        s.send(notification("initialized"))
        seen, registering = s.until(lambda m: m.get("method") == "client/registerCapability")
        problems = []
        watchers = registering and registering["params"]["registrations"][0]["registerOptions"]["watchers"]
        if watchers != [{"globPattern": "**/*.bib"}]:
            problems.append(f"registered {registering}")
        s.send({"id": registering["id"], "result": None})
        # Every file is checked while "initialized" is handled: a request after it is a barrier.
        s.send(request(2, "textDocument/hover", {"textDocument": {"uri": "file:///none.bib"},
                                                 "position": position(0, 0)}))
        more, _ = s.until(lambda m: m.get("id") == 2)
        published = [m for m in seen + more if m.get("method") == "textDocument/publishDiagnostics"]
        if [(m["params"]["uri"], [d["range"] for d in m["params"]["diagnostics"]]) for m in published] != \
                [(uri, [span(1, 10, 20)])]:
            problems.append(f"at the start: {[m['params'] for m in published]}")
        # Opened, the editor's text counts; closed, the file's again.
        s.send(opened(uri, "@book{k,\n  isbn = {0201633612},\n}\n"))
        if diagnostics(s, uri) != []:
            problems.append("the open document's text not the one checked")
        s.send(notification("textDocument/didClose", {"textDocument": {"uri": uri}}))
        if len(diagnostics(s, uri)) != 1:
            problems.append("closed: the file on disk not checked again")
        # Changed on disk, then deleted.
        with open(bib, "w") as f:
            f.write("@book{k, isbn = {0201633612}, isbn = {9780201896830}}\n")
        s.send(notification("workspace/didChangeWatchedFiles", {"changes": [{"uri": uri, "type": 2}]}))
        got = diagnostics(s, uri)
        if [d["message"] for d in got] != ["invalid ISBN-13 value [9780201896830]."]:
            problems.append(f"changed: {got}")
        os.remove(bib)
        s.send(notification("workspace/didChangeWatchedFiles", {"changes": [{"uri": uri, "type": 3}]}))
        if diagnostics(s, uri) != []:
            problems.append("deleted: diagnostics left")
        return problems + shut(s)


def with_variable():
    env = dict(os.environ, ISBN_RANGE_MESSAGE=SMALL_EXPORT)
    return env


@case("malformed and out-of-order messages get the protocol's answers")
def _(s):
    problems = []
    s.send(request(7, "textDocument/formatting", {"textDocument": {"uri": URI}}))
    if answer(s, 7).get("error", {}).get("code") != -32002:
        problems.append("a request before initialize")
    s.send(INITIALIZE)
    answer(s, 1)
    s.send_raw(b"Content-Length: 9\r\n\r\n{not json")
    if s.receive(DEADLINE) != {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "the message is not JSON"}}:
        problems.append("malformed JSON")
    s.send(request(8, "no/such/method"))
    if answer(s, 8).get("error", {}).get("code") != -32601:
        problems.append("an unknown method")
    s.send(notification("no/such/notification"))
    s.send(request(9, "textDocument/codeAction", {"textDocument": {"uri": URI}, "range": "nowhere"}))
    if answer(s, 9).get("error", {}).get("code") != -32602:
        problems.append("invalid params")
    s.send({"id": 10})
    if answer(s, 10).get("error", {}).get("code") != -32600:
        problems.append("a request without a method")
    s.send(request(11, "textDocument/formatting", {"textDocument": {"uri": "file:///never/opened"}}))
    if answer(s, 11).get("error", {}).get("code") != -32602:
        problems.append("a document never opened")
    problems += shut(s)
    return problems


@case("bad headers, deep JSON, batches and unknown methods: each answered, and the next message found")
def _(s):
    problems = []
    s.send(INITIALIZE)
    answer(s, 1)
    ping = json.dumps({"jsonrpc": "2.0", "id": 50, "method": "no/such"}).encode()
    # Each bad header gets a parse error, and the message after it is answered.
    for n, raw in enumerate([b"Content-Length: -5\r\n\r\n{}", b"Content-Length: 99999999999999999999\r\n\r\n{}",
                             b"Content-Length: ten\r\n\r\n{}", b"Content-Type: x\r\n\r\n{}",
                             b"Content-Length: 3\r\n\r\n" + ping]):
        s.send_raw(raw + b"Content-Length: %d\r\n\r\n" % len(ping) + ping)
        seen, reply = s.until(lambda m: m.get("id") == 50)
        if reply is None or reply.get("error", {}).get("code") != -32601 or \
                not any(m.get("error", {}).get("code") == -32700 for m in seen):
            problems.append(f"bad header {n}: {seen}")
    # Deep JSON is refused, never followed; a batch is refused; unknown "$/" and "did" requests
    # are unknown methods.
    deep = "[" * 200000 + "]" * 200000
    body = ('{"jsonrpc": "2.0", "id": %s, "method": "initialize"}' % deep).encode()
    s.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    body = ('{"jsonrpc": "2.0", "method": "workspace/didChangeConfiguration", "params": {"settings": %s}}'
            % ('{"a":' * 100000 + "1" + "}" * 100000)).encode()
    s.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    s.send_raw(b"Content-Length: 2\r\n\r\n[]")
    for ident, method in ((51, "$/no/such"), (52, "textDocument/didNothing")):
        s.send(request(ident, method))
    seen, _ = s.until(lambda m: m.get("id") == 52)
    codes = [m.get("error", {}).get("code") for m in seen if "error" in m]
    if codes != [-32600, -32600, -32600, -32601, -32601]:
        problems.append(f"deep, batch, unknown: {seen}")
    return problems + shut(s)


@case("malformed changes: none applied past the bad one, and the document published again")
def _(s):
    problems = []
    s.send(INITIALIZE)
    answer(s, 1)
    s.send(opened(URI, BIB))
    diagnostics(s)
    # The first change fixes the digit; the second is reversed, the third starts at line -1.
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2}, "contentChanges": [
        {"range": span(1, 41, 42), "text": "2"}, {"range": {"start": position(2, 5), "end": position(2, 1)}, "text": "x"},
        {"range": span(-1, 0, 0), "text": "y"}]}))
    seen, got = s.until(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    if got is None or got["params"]["diagnostics"] != []:
        problems.append(f"not published again after the good change: {got}")
    if not any(m.get("method") == "window/logMessage" and "ends before it starts" in m["params"]["message"]
               for m in seen):
        problems.append(f"the reversed range not said: {seen}")
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                                   "contentChanges": [{"range": span(-1, 0, 0), "text": "y"}]}))
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": URI}, "options": {}}))
    edits = answer(s, 2)["result"]
    if applied(BIB.replace("0201633613", "0201633612"), edits) != \
            BIB.replace("0201633613", "0201633612").replace("0201633612", "0-201-63361-2"):
        problems.append(f"a negative line applied: {edits}")
    # A document whose text is not UTF-8 is never opened, and its formatting says so.
    body = (b'{"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {"uri": '
            b'"file:///w/latin1.bib", "languageId": "bibtex", "version": 1, "text": "caf\xe9 0201633612"}}}')
    s.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    s.send(request(3, "textDocument/formatting", {"textDocument": {"uri": "file:///w/latin1.bib"}, "options": {}}))
    seen, reply = s.until(lambda m: m.get("id") == 3)
    if not any(m.get("error", {}).get("code") == -32700 for m in seen) or \
            reply.get("error", {}).get("code") != -32602:
        problems.append(f"a text not UTF-8: {seen}")
    return problems + shut(s)


@case("a stream of requests does not hold back the diagnostics of a change")
def _(s):
    # A change, then 5,000 code actions, as an editor asks while the cursor moves, read from a
    # file: the server's input never pauses, so diagnostics held back until it does would come
    # only after the last answer. Handling 5,000 requests takes ten times the debounce here and
    # more (a server much faster at them would need more of them), so they come among the answers.
    s.send(INITIALIZE)
    answer(s, 1)

    def framed(message):
        body = json.dumps(dict({"jsonrpc": "2.0"}, **message)).encode()
        return b"Content-Length: %d\r\n\r\n" % len(body) + body
    messages = [INITIALIZE, opened(URI, BIB), notification("textDocument/didChange", {
        "textDocument": {"uri": URI, "version": 2}, "contentChanges": [{"range": span(1, 41, 42), "text": "2"}]})]
    messages += [request(ident, "textDocument/codeAction", {"textDocument": {"uri": URI}, "range": span(2, 12, 12),
                                                            "context": {"diagnostics": []}}) for ident in range(100, 5100)]
    messages += [request(99, "shutdown"), notification("exit")]
    with tempfile.TemporaryFile() as stream:
        stream.write(b"".join(framed(m) for m in messages))
        stream.seek(0)
        out = subprocess.run([ORVANE, "--lsp"], stdin=stream, capture_output=True, timeout=DEADLINE).stdout
    order = []
    while out:
        header, _, rest = out.partition(b"\r\n\r\n")
        length = int(header.split(b":")[1])
        message = json.loads(rest[:length])
        out = rest[length:]
        if message.get("method") == "textDocument/publishDiagnostics":
            order.append(("published", len(message["params"]["diagnostics"])))
        elif message.get("id") is not None and message["id"] >= 100:
            order.append(("answer", message["id"]))
    fixed = [at for at, entry in enumerate(order) if entry == ("published", 0)]
    problems = [] if fixed and fixed[0] < len(order) - 1 else [f"the change's diagnostics at {fixed} of {len(order)}"]
    return problems + shut(s)


@case("after shutdown, requests are refused; exit without shutdown is status 1; a client that dies is status 1")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    s.send(request(2, "shutdown"))
    answer(s, 2)
    s.send(request(3, "textDocument/formatting", {"textDocument": {"uri": URI}}))
    problems = [] if answer(s, 3).get("error", {}).get("code") == -32600 else ["a request after shutdown"]
    s.send(notification("exit"))
    for how in ("exit", "eof"):
        other = Session()
        other.send(INITIALIZE)
        answer(other, 1)
        if how == "exit":
            other.send(notification("exit"))
        if other.close() != 1:
            problems.append(f"without shutdown ({how}): not status 1")
    return problems


@case("ISBN_RANGE_MESSAGE is honoured; a document of 20 MB gets its diagnostics")
def _(s):
    s.close()
    s.__init__(env=with_variable())
    s.send(INITIALIZE)
    answer(s, 1)
    filler = "  note = {A line of prose between the entries, as real files have them.},\n"
    big = filler * (20_000_000 // len(filler)) + "  isbn = {0201633613},\n"
    s.send(opened("file:///w/big.txt", big, "plaintext"))
    got = diagnostics(s, "file:///w/big.txt")
    lines = big.count("\n")
    if got != [{"range": span(lines - 1, 10, 20), "severity": 1, "code": "check-digit", "source": "orvane",
                "message": "invalid ISBN-10 value [0201633613]."}]:
        problems = [f"diagnostics of the large document: {got}"]
    else:
        problems = []
    s.send(opened("file:///w/small.txt", "9789969500127\n", "plaintext"))
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": "file:///w/small.txt"}, "options": {}}))
    if [e["newText"] for e in answer(s, 2, 60)["result"]] != ["978-9969-500-12-7"]:
        problems.append("ISBN_RANGE_MESSAGE")
    return problems + shut(s)


@case("a change, a save and a close: diagnostics follow the text")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    s.send(opened(URI, BIB))
    problems = [] if len(diagnostics(s)) == 1 else ["at open"]
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                                   "contentChanges": [{"text": BIB.replace("0201633613", "0201633612")}]}))
    if diagnostics(s) != []:
        problems.append("after the fix")
    # A change as editors send them, a range and its text: the wrong digit typed back in, after
    # the emoji whose two UTF-16 code units the range counts.
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                                   "contentChanges": [{"range": span(1, 41, 42), "text": "3"}]}))
    got = diagnostics(s)
    if [d["range"] for d in got or []] != [span(1, 32, 42)]:
        problems.append(f"after a ranged change: {got}")
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": URI, "version": 4},
                                                   "contentChanges": [{"range": span(1, 41, 42), "text": "2"}]}))
    if diagnostics(s) != []:
        problems.append("after a second ranged change")
    s.send(notification("textDocument/didSave", {"textDocument": {"uri": URI}}))
    if diagnostics(s) != []:
        problems.append("at save")
    s.send(notification("textDocument/didClose", {"textDocument": {"uri": URI}}))
    if diagnostics(s) != []:
        problems.append("at close")
    return problems + shut(s)


@case("a line of 660 KB holding 60,000 numbers: every edit at its place, within a bound of CPU time")
def _(s):
    limited(s, "RLIMIT_CPU", 10)
    s.send(INITIALIZE)
    answer(s, 1)
    line = "0201633612 " * 60000 + "\n"
    s.send(opened("file:///w/line.txt", line, "plaintext"))
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": "file:///w/line.txt"}, "options": {}}))
    reply = answer(s, 2, 60)
    edits = reply["result"] if reply else []
    problems = [] if len(edits) == 60000 and edits[-1] == {"range": span(0, 11 * 59999, 11 * 59999 + 10),
                                                           "newText": "0-201-63361-2"} \
        else [f"{len(edits)} edits, the last {edits[-1:]}"]
    return problems + shut(s)


@case("300,000 wrong numbers under 1 GiB: 10,000 diagnostics, the rest said once, the server serving")
def _(s):
    # The sanitizers' shadow memory needs more address space than the limit: there, none is set.
    sanitized = b"libasan" in subprocess.run(["ldd", ORVANE], capture_output=True).stdout
    limited(s, "RLIMIT_AS", None if sanitized else 1 << 30)
    s.send(INITIALIZE)
    answer(s, 1)
    uri = "file:///w/wrong.txt"
    s.send(opened(uri, "0201633613\n" * 300_000, "plaintext"))
    seen, got = s.until(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    told = [m["params"] for m in seen if m.get("method") == "window/showMessage"]
    problems = []
    if got is None or len(got["params"]["diagnostics"]) != 10_000 \
            or got["params"]["diagnostics"][-1]["range"] != span(9_999, 0, 10):
        problems.append(f"diagnostics: {got and len(got['params']['diagnostics'])}")
    want = {"type": 2, "message": f"orvane: {uri} has 290000 warnings more than the 10000 shown; "
                                  "orvane --check lists them all"}
    # A change later: published again, the message not said again; a request still answered.
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2}, "contentChanges": [
        {"range": span(0, 9, 10), "text": "2"}]}))
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": uri}, "options": {}}))
    more, again = s.until(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    told += [m["params"] for m in more if m.get("method") == "window/showMessage"]
    reply = next((m for m in more if m.get("id") == 2), None) or answer(s, 2)
    if told != [want]:
        problems.append(f"messages {told}")
    if again is None or again["params"]["diagnostics"][0]["range"] != span(1, 0, 10):
        problems.append("not published again after the change")
    if reply is None or reply.get("result") != [{"range": span(0, 0, 10), "newText": "0-201-63361-2"}]:
        problems.append(f"formatting answered {reply}")
    return problems + shut(s)


@case("random messages of every method with parameters of every shape: never a crash, every request answered")
def _(s):
    import random
    rng = random.Random(20261211)
    s.send(INITIALIZE)
    answer(s, 1)
    s.send(opened(URI, BIB))
    methods = ["textDocument/didOpen", "textDocument/didChange", "textDocument/didSave", "textDocument/didClose",
               "textDocument/formatting", "textDocument/rangeFormatting", "textDocument/codeAction",
               "workspace/didChangeConfiguration", "initialize", "no/such"]
    shapes = [None, 0, -1, 2 ** 40, "x", "", [], {}, True, {"uri": URI}, {"line": -5, "character": 2 ** 33},
              {"start": {"line": 0, "character": 0}, "end": {"line": 99, "character": 0}}]

    def value(depth=0):
        if depth > 2 or rng.random() < 0.4:
            return rng.choice(shapes)
        keys = ["textDocument", "uri", "range", "start", "end", "line", "character", "text", "contentChanges",
                "settings", "orvane", "isbn13", "ranges", "languageId", "options"]
        return {rng.choice(keys): value(depth + 1) for _ in range(rng.randint(1, 4))}

    problems = []
    for ident in range(100, 400):
        message = {"method": rng.choice(methods), "params": value()}
        if rng.random() < 0.7:
            message["id"] = ident
        s.send(message)
        if "id" in message and answer(s, ident) is None:
            problems.append(f"no answer to {message}")
            break
    return problems + shut(s)


def line_starts(text):
    """Where text's lines start: after each "\n", "\r\n" and lone "\r", as the protocol has them."""
    return [0] + [m.end() for m in re.finditer(r"\r\n|\r|\n", text)]


def index_of(text, pos):
    """The index in text (a str) of a protocol position in UTF-16 units."""
    starts = line_starts(text)
    if pos["line"] >= len(starts):
        return len(text)
    at = starts[pos["line"]]
    units = pos["character"]
    while units > 0 and at < len(text) and text[at] not in "\r\n":
        units -= 2 if ord(text[at]) > 0xFFFF else 1
        at += 1
    return at


def position_of(text, index):
    """The protocol position of an index in text."""
    starts = line_starts(text)
    line = bisect.bisect_right(starts, index) - 1
    return position(line, sum(2 if ord(c) > 0xFFFF else 1 for c in text[starts[line]:index]))


def applied(text, edits):
    """text with the protocol's edits applied (each range read in text as it was)."""
    spans = sorted(((index_of(text, e["range"]["start"]), index_of(text, e["range"]["end"]), e["newText"])
                    for e in edits), reverse=True)
    for begin, end, new in spans:
        text = text[:begin] + new + text[end:]
    return text


# What an editor types: text that changes a line's length, joins lines or splits them (with each
# line end the protocol knows), and
# numbers whole, cut or mistyped, among characters of one to four UTF-8 bytes and two UTF-16
# units.
TYPED = ["", "x", "\n", "\r", "\r\n", "\u00e9", "\U0001f600", "\u4e2d", "0201633613", "0201633612", "020163361", "3", " ",
         "\n  isbn = {9780201896830},\n", "@book{n,", "}", "isbn = {", "\u00e9\U0001f600 0201633613\n",
         "@", "{", "://", "@comment"]


def edit_session(s, documents, rng, rounds):
    """Sends rounds of random ranged changes to the open documents ({uri: [text, options]}),
    kept in step with the client's own copies; after each round checks, for each document, that
    its diagnostics stand on the numbers they name in the client's text, that they are the
    command line's warnings, and that its formatting, applied to the client's text, is the
    command line's output."""
    problems = []
    version = 1
    for round_number in range(rounds):
        version += 1
        for uri, (text, _) in documents.items():
            changes = []
            for _ in range(rng.randrange(1, 6)):
                begin = rng.randrange(len(text) + 1)
                end = min(len(text), begin + rng.choice([0, 0, 1, 2, 5, 12, 40]))
                # A position between the CR and LF of one line end cannot be said in the protocol.
                if 0 < begin < len(text) and text[begin - 1:begin + 1] == "\r\n":
                    begin -= 1
                if 0 < end < len(text) and text[end - 1:end + 1] == "\r\n":
                    end += 1
                new = rng.choice(TYPED)
                changes.append({"range": {"start": position_of(text, begin), "end": position_of(text, end)},
                                "text": new})
                text = text[:begin] + new + text[end:]
            documents[uri][0] = text
            s.send(notification("textDocument/didChange", {"textDocument": {"uri": uri, "version": version},
                                                           "contentChanges": changes}))
        # Formatting is answered in order, after every change, and a save makes diagnostics due:
        # every diagnostics published after the first answer hold every change of the round.
        idents = {}
        for n, uri in enumerate(documents):
            idents[1000 * (round_number + 1) + n] = uri
            s.send(request(1000 * (round_number + 1) + n, "textDocument/formatting",
                           {"textDocument": {"uri": uri}, "options": {}}))
            s.send(notification("textDocument/didSave", {"textDocument": {"uri": uri}}))
        formatted, published = {}, {}
        while len(formatted) < len(documents) or len(published) < len(documents):
            message = s.receive(DEADLINE)
            if message is None:
                break
            if message.get("id") in idents:
                formatted[idents[message["id"]]] = message.get("result")
            elif formatted and message.get("method") == "textDocument/publishDiagnostics":
                published.setdefault(message["params"]["uri"], message["params"]["diagnostics"])
        for uri, (text, options) in documents.items():
            want = subprocess.run([ORVANE, *options], input=text.encode(), capture_output=True)
            edits = formatted.get(uri)
            if edits is None or applied(text, edits).encode() != want.stdout:
                problems.append(f"round {round_number}, {uri}: formatting {edits} on {text!r}")
            got = published.get(uri)
            warned = [line.split(":", 2)[1:] for line in want.stderr.decode().splitlines()]
            # The command line counts lines by "\n" alone: each diagnostic's place, so counted.
            shown = [[str(text.count("\n", 0, index_of(text, d["range"]["start"])) + 1), d["message"]]
                     for d in got or []]
            if got is None or shown != warned:
                problems.append(f"round {round_number}, {uri}: diagnostics {shown}, the command line {warned}")
                continue
            for d in got:
                number = d["message"][d["message"].find("[") + 1:d["message"].find("]")]
                named = text[index_of(text, d["range"]["start"]):index_of(text, d["range"]["end"])]
                if "[" in d["message"] and named != number:
                    problems.append(f"round {round_number}, {uri}: a diagnostic of {number} stands on {named!r}")
        if problems:
            break
    return problems


@case("lone CR line ends: a diagnostic on its line, a fix where the editor has the number, formatting right")
def _(s):
    s.send(INITIALIZE)
    answer(s, 1)
    uri = "file:///w/mac.bib"
    text = "@book{k1,\r  isbn = {9780201896830},\r  note = {0201633612},\r}\r"
    s.send(opened(uri, text))
    got = diagnostics(s, uri)
    problems = []
    if [d["range"] for d in got] != [span(1, 10, 23)]:
        return [f"diagnostics {got}"] + shut(s)
    # The user's fix to the check digit, at the diagnostic's end.
    s.send(notification("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2}, "contentChanges": [
        {"range": span(1, 22, 23), "text": "1"}]}))
    text = text.replace("9780201896830", "9780201896831")
    got = diagnostics(s, uri)
    if got:
        problems.append(f"after the fix: {got}")
    s.send(request(2, "textDocument/formatting", {"textDocument": {"uri": uri}, "options": {}}))
    edits = answer(s, 2).get("result")
    want = subprocess.run([ORVANE, "--bibtex"], input=text.encode(), capture_output=True).stdout
    if edits is None or applied(text, edits).encode() != want:
        problems.append(f"formatting {edits}")
    return problems + shut(s)


@case("random edits of five open documents: each one's diagnostics and formatting right in the editor's text")
def _(s):
    import random
    s.send(INITIALIZE)
    answer(s, 1)
    documents = {
        URI: [BIB, ["--bibtex"]],
        "file:///w/other.bib": ["@book{o,\n  isbn = {9780201896830},\n  note = {\u00e9 0201633613},\n}\n",
                                ["--bibtex"]],
        "file:///w/list.txt": ["\u4e2d 0201633613\n\U0001f600\U0001f600 9780201896831\nend\n", []],
        # Many entries and lines, so that a change is read again from a point well inside.
        "file:///w/many.bib": ["".join(f"@book{{m{i}, note = {{@x {i}}}, isbn = {{020163361{i % 3 + 2}}}}}\n"
                                       + ("@comment{c} " if i % 7 == 0 else "") for i in range(40)),
                               ["--bibtex"]],
        "file:///w/many.txt": ["".join(f"line {i} 020163361{i % 3 + 2} http://x/{i}\n" if i % 5 == 0 else
                                       f"line {i} 020163361{i % 3 + 2}\n" for i in range(40)), []],
    }
    for uri, (text, options) in documents.items():
        s.send(opened(uri, text, "bibtex" if uri.endswith(".bib") else "plaintext"))
    seen = set()
    while len(seen) < len(documents):
        message = s.receive(DEADLINE)
        if message is None:
            return ["no diagnostics at open"] + shut(s)
        if message.get("method") == "textDocument/publishDiagnostics":
            seen.add(message["params"]["uri"])
    return edit_session(s, documents, random.Random(48), 40) + shut(s)


if __name__ == "__main__":
    sys.exit(run_cases(sys.argv[2:]))
