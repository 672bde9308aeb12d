"""The pytest plugin, with pytester: test files using portlog_source
against a 400-entry diag capture over loopback TCP and a pty pass and
fail as they should, their reports show the last entries and a capture
of the test, which the tool replays as the test saw it; nothing of the
binding's reaches standard output.

These are pytest tests (CTest: python_plugin, with Debian's
/usr/bin/python3 -m pytest -p pytester); unittest skips the module."""

import json
import os
import re
import subprocess
import sys
import tomllib
import unittest

try:
    import pytest
except ImportError:  # unittest's run with the Python on PATH
    raise unittest.SkipTest("needs pytest (Debian: python3-pytest)") from None

from support import PYTHON_DIR, diag_capture, native, run_tool, tool_objects

pytest_plugins = ["pytester"]

# Found before pytester's tests change directory.
LIBRARY = str(native.find_library().resolve())
if "PORTLOG_TOOL" in os.environ:
    os.environ["PORTLOG_TOOL"] = os.path.abspath(os.environ["PORTLOG_TOOL"])

# The inner tests' helpers: a loopback server that sends the capture in
# two parts, the second when the test lets it; a pty that a thread writes
# the capture into.
HELPERS = '''
import os, socket, threading, time

CAPTURE, CATALOGUE, SPLIT = {capture!r}, {db!r}, {split!r}
DATA = open(CAPTURE, "rb").read()


class Server:
    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.gate = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            connection.sendall(DATA[:SPLIT])
            self.gate.wait(30)
            connection.sendall(DATA[SPLIT:])
        self.listener.close()
'''

TCP = HELPERS + '''

def test_tcp(portlog_source, capfd):
    server = Server()
    port = portlog_source(f"tcp:127.0.0.1:{{server.port}}", protocol="diag", table=CATALOGUE)
    entry = port.expect({first!r}, level="D", tag="MAIN")
    assert entry.offset == 0
    port.assert_none(level="E")  # nothing of level E among the first part
    server.gate.set()
    port.expect_sequence([{later!r}, {{"level": "E", "tag": "MAC "}}])
    port.assert_ledger(rejected=0, drops={{"lost-end": 0}})
    assert capfd.readouterr() == ("", "")


def test_a_port_that_goes_on_talking(portlog_source):
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        connection, _ = listener.accept()
        with connection:
            try:
                while True:
                    connection.sendall(DATA)
                    time.sleep(0.01)
            except OSError:  # closed by the source at teardown
                pass

    threading.Thread(target=serve, daemon=True).start()
    port = portlog_source(f"tcp:127.0.0.1:{{listener.getsockname()[1]}}", "diag", CATALOGUE)
    port.expect({first!r})


def test_nothing_comes(portlog_source):
    server = Server()
    port = portlog_source(f"diag:tcp:127.0.0.1:{{server.port}}", table=CATALOGUE)
    port.expect("never said", timeout=0.5)
'''

PTY = HELPERS + '''

def test_pty(portlog_source, capfd):
    master, slave = os.openpty()
    try:
        port = portlog_source(os.ttyname(slave) + ":921600", "diag", CATALOGUE)
        threading.Thread(target=os.write, args=(master, DATA[:SPLIT]), daemon=True).start()
        assert port.expect({first!r}, timeout=30).text == {first_text!r}
        port.assert_none(level=("E", "W"), tag="MAC ")
        assert port.capture.endswith(".pcapng")
    finally:
        os.close(master)
        os.close(slave)
    assert capfd.readouterr() == ("", "")
'''


@pytest.fixture(scope="module")
def capture(tmp_path_factory):
    """The 400-entry capture, its catalogue, its objects (as the tool gives
    them), and where its first part ends: before its first E entry."""
    path, db = diag_capture(tmp_path_factory.mktemp("capture"))
    objects = [o for o in tool_objects("diag", path, db) if o["kind"] != "diagnostic"]
    first_e = next(o for o in objects if o.get("tag", "").endswith("/E"))
    return path, db, objects, first_e["offset"]


def inner(pytester, capture, source):
    path, db, objects, split = capture
    pytester._monkeypatch.setenv("PYTHONPATH", str(PYTHON_DIR))
    pytester._monkeypatch.setenv("PORTLOG_LIBRARY", LIBRARY)
    part = [o for o in objects if o["offset"] < split]
    pytester.makepyfile(source.format(
        capture=str(path), db=str(db), split=split,
        first=re.escape(objects[0]["text"]), first_text=objects[0]["text"],
        later=re.escape(objects[len(part) + 10]["text"])))
    return pytester.runpytest_subprocess("-p", "portlog.pytest_plugin", "-p", "no:cacheprovider",
                                         "-o", "portlog_last=5")


def test_over_loopback_tcp(pytester, capture):
    path, db, objects, split = capture
    assert len(objects) == 400
    result = inner(pytester, capture, TCP)
    # test_tcp passes its expectations, then fails its teardown check;
    # test_nothing_comes fails its expect(); the port that goes on talking
    # is not waited for at teardown.
    result.assert_outcomes(passed=2, failed=1, errors=1)
    out = result.stdout.str()
    first_e = next(o for o in objects if o.get("tag", "").endswith("/E"))
    named = re.findall(r"^tcp:127\.0\.0\.1:\d+: an entry of level E: \S+ (.*)$", out, re.M)
    assert [json.loads(n) for n in named] == [first_e]
    assert re.search(r"^tcp:127\.0\.0\.1:\d+: no entry of text ~ 'never said' came in time; "
                     r"the last 5 of \d+ entries:$", out, re.M), out
    # Each failure's report: the last entries and the capture of the test.
    sections = re.findall(r"^-+ portlog tcp:127\.0\.0\.1:\d+ -+\nthe last (\d+) of (\d+) entries:\n"
                          r"(.*?)\ncapture: (\S+)$", out, re.S | re.M)
    before_split = [o for o in objects if o["offset"] < split]
    assert [(int(shown), int(seen)) for shown, seen, _, _ in sections] == [
        (5, 400), (5, len(before_split))]
    for (_, _, lines, _), want in zip(sections, (objects, before_split)):
        assert [json.loads(line.split(" ", 1)[1]) for line in lines.splitlines()] == want[-5:]
    # The tool replays the capture: the entries the test saw.
    replay = run_tool("decode", "--format", "jsonl", "--no-stamps", sections[0][3])
    assert replay.returncode == 0, replay.stderr
    assert [json.loads(line) for line in replay.stdout.splitlines()] == objects


def test_on_a_pty(pytester, capture):
    result = inner(pytester, capture, PTY)
    result.assert_outcomes(passed=1)


def test_installed_as_a_pytest_plugin():
    with open(PYTHON_DIR / "pyproject.toml", "rb") as f:
        project = tomllib.load(f)["project"]
    assert project["entry-points"]["pytest11"] == {"portlog": "portlog.pytest_plugin"}
    # The module it names is the one whose fixture the tests above use.
    done = subprocess.run([sys.executable, "-c", "import portlog.pytest_plugin as p; "
                           "print(p.portlog_source.__name__)"], capture_output=True, text=True,
                          cwd=PYTHON_DIR, check=False)
    assert done.stdout == "portlog_source\n", done.stderr
