"""Live sources: files, a FIFO, loopback TCP and a pty, named as the tool
names its inputs; entries as their bytes arrive, with receive times; the
tool's messages for sources that cannot be opened."""

import io
import json
import os
import socket
import threading
import time
import unittest
from datetime import datetime, timezone

from support import (
    SAMPLES,
    Server,
    catalogue,
    common_body,
    common_frame_of,
    portlog,
    run_tool,
    source_word,
    write_temp,
)

from portlog import SourceError, Stream, TraceTable, open_source, pcapng
from portlog import constants as k
from portlog.source import parse_source

TABLE = TraceTable.from_csv(catalogue("diag"))


def frame(n):
    return common_frame_of(common_body(n, source_word("LIVE"), b"n=%u", n.to_bytes(4, "little")))


def clean_capture(test, protocol="diag", seed=3):
    """A capture without damage (whatever its chunks, the same entries)."""
    path = write_temp(test, f"{protocol}.bin", b"")
    done = run_tool("make-sample", "--protocol", protocol, "--seed", str(seed), "--no-damage",
                    str(path))
    test.assertEqual(done.returncode, 0, done.stderr)
    return path


def unstamped(entries):
    """Entries without the time the library stamped raw records with."""
    return [e.replace(seconds=0, microseconds=0) if isinstance(e, portlog.RawRecord) else e
            for e in entries]


def texts(arrivals):
    return [a.entry.text for a in arrivals]


class Names(unittest.TestCase):
    def test_sources_are_named_as_the_tools_inputs(self):
        cases = [
            ("-", ("stdin", "", "", 0, 115200)),
            ("tcp:127.0.0.1:5000", ("tcp", "", "127.0.0.1", 5000, 115200)),
            ("tcp:[::1]:5000", ("tcp", "", "::1", 5000, 115200)),
            ("/dev/ttyUSB0:921600", ("serial", "/dev/ttyUSB0", "", 0, 921600)),
            ("capture.bin", ("file", "capture.bin", "", 0, 115200)),
            ("dir:x/capture.bin", ("file", "dir:x/capture.bin", "", 0, 115200)),
        ]
        for text, want in cases:
            with self.subTest(text):
                spec = parse_source(text)
                self.assertEqual((spec.kind, spec.path, spec.host, spec.port, spec.baud), want)

    def test_the_tools_messages_for_sources_that_cannot_be_opened(self):
        refusing = socket.socket()  # bound, not listening: connections are refused
        refusing.bind(("127.0.0.1", 0))
        self.addCleanup(refusing.close)
        missing = str(write_temp(self, "x.bin", b"").parent / "missing.bin")
        cases = [
            f"tcp:127.0.0.1:{refusing.getsockname()[1]}",
            missing,
            "/dev/null:9600",  # not a serial port
            "tcp:localhost",
            f"{missing}:0",
        ]
        for source in cases:
            with self.subTest(source):
                with self.assertRaises(SourceError) as caught:
                    open_source(source, "diag")
                done = run_tool("decode", "--input", f"diag:{source}")
                self.assertEqual(done.returncode, 2)
                # A name the tool cannot take is a usage error, which it
                # follows with a pointer to its help.
                message = done.stderr.decode().replace(" (see portlog --help)", "")
                self.assertEqual(message, f"portlog: {caught.exception}\n")

    def test_the_protocol_comes_first_when_not_given(self):
        with open_source(f"diag:{SAMPLES / 'diag.bin'}", table=TABLE) as source:
            self.assertEqual(source.protocol, "diag")
            self.assertGreater(len(list(source)), 300)
        for bad in (str(SAMPLES / "diag.bin"), "uis:x.bin"):
            with self.subTest(bad):
                with self.assertRaisesRegex(ValueError, "pass protocol=, or name the source as"):
                    open_source(bad)


class Files(unittest.TestCase):
    def test_a_file_decodes_as_a_stream_does_and_carries_no_times(self):
        path = SAMPLES / "diag.bin"
        with Stream("diag", TABLE) as stream:
            want = stream.decode_file(path, diagnostics=True)
        with open_source(path, "diag", TABLE, diagnostics=True) as source:
            arrivals = list(source)
            self.assertTrue(source.ended)
            self.assertEqual(source.ledger.fed, path.stat().st_size)
        self.assertEqual(unstamped(a.entry for a in arrivals), unstamped(want))
        self.assertEqual({a.received for a in arrivals}, {None})

    def test_a_fifo_hands_over_each_entry_as_its_bytes_come(self):
        fifo = write_temp(self, "placeholder", b"").parent / "port.fifo"
        os.mkfifo(fifo)
        writer = []
        opened = threading.Thread(target=lambda: writer.append(open(fifo, "wb", buffering=0)))
        opened.start()
        source = open_source(fifo, "common")
        self.addCleanup(source.close)
        opened.join(timeout=30)
        with writer[0] as w:
            for n in (1, 2):
                before = datetime.now(timezone.utc)
                w.write(frame(n))
                # The frame's end flag only settles with the next byte: a
                # start flag, or the end of the input.
                w.write(b"\x7e")
                got = source.read(timeout=30)
                self.assertEqual(texts(got), [f"n={n}"])
                self.assertGreaterEqual(got[0].received, before.replace(microsecond=0))
                self.assertLessEqual(got[0].received, datetime.now(timezone.utc))
        rest = [a for a in source]
        self.assertTrue(source.ended)
        self.assertEqual(source.read(timeout=0), [])
        self.assertEqual(len(rest), 0)


class Sockets(unittest.TestCase):
    def test_loopback_tcp_in_pieces_gives_the_captures_entries(self):
        path = clean_capture(self)
        data = path.read_bytes()
        server = Server([data[i:i + 977] for i in range(0, len(data), 977)])
        start = time.time()
        table = TraceTable.from_csv(path.with_suffix(".csv"))
        with open_source(f"tcp:127.0.0.1:{server.port}", "diag", table) as source:
            arrivals = list(source)
        server.join()
        with Stream("diag", table) as stream:
            want = stream.decode_file(path)
        self.assertEqual(unstamped(a.entry for a in arrivals), unstamped(want))
        times = [a.received for a in arrivals]
        self.assertEqual(times, sorted(times))
        self.assertGreaterEqual(times[0].timestamp(), int(start))
        self.assertLessEqual(times[-1], datetime.now(timezone.utc))

    def test_a_read_waits_no_longer_than_asked(self):
        server = Server([frame(7) + b"\x7e", b""], gated=True)
        with open_source(f"tcp:127.0.0.1:{server.port}", "common") as source:
            self.assertEqual(source.read(timeout=0.2), [])
            server.gate.release()
            self.assertEqual(texts(source.read(timeout=30)), ["n=7"])
            server.gate.release()
            self.assertEqual(list(source), [])
            self.assertTrue(source.ended)
        server.join()


def replayed_by_the_tool(capture):
    done = run_tool("decode", "--format", "jsonl", "--verbose", str(capture))
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    return [json.loads(line) for line in done.stdout.splitlines()]


class Captures(unittest.TestCase):
    """pcapng captures: a source records one in the tool's format, and
    replays the tool's, as the tool does."""

    def pieces(self, protocol):
        data = (SAMPLES / f"{protocol}.bin").read_bytes()
        return [data[i:i + 4099] for i in range(0, len(data), 4099)]

    def test_the_tool_replays_a_sources_capture_as_the_source_decoded_it(self):
        for protocol in ("host", "common"):
            with self.subTest(protocol):
                capture = write_temp(self, "live.pcapng", b"")
                server = Server(self.pieces(protocol))
                table = TraceTable.from_csv(catalogue(protocol)) if catalogue(protocol) else None
                with open_source(f"tcp:127.0.0.1:{server.port}", protocol, table,
                                 diagnostics=True, capture=capture) as source:
                    live = [a.entry.to_dict() for a in source]
                    self.assertEqual(source.capture_path, str(capture))
                server.join()
                self.assertEqual(replayed_by_the_tool(capture), live)
                # Raw records keep the times the library gave them live.
                self.assertEqual(protocol == "host", any(e["kind"] == "raw" for e in live))
                with open_source(capture, diagnostics=True) as source:
                    self.assertEqual([a.entry.to_dict() for a in source], live)

    def test_a_capture_of_the_tool_replays_as_the_tool_replays_it(self):
        capture = write_temp(self, "tool.pcapng", b"")
        server = Server(self.pieces("host"))
        done = run_tool("decode", "--protocol", "host", "--trace-db", str(catalogue("host")),
                        "--format", "jsonl", "--verbose", "--save-raw", str(capture), "--tcp",
                        f"127.0.0.1:{server.port}")
        server.join()
        self.assertEqual(done.returncode, 0, done.stderr)
        live = [json.loads(line) for line in done.stdout.splitlines()]
        # Its protocol and catalogue come from the capture.
        with open_source(capture, diagnostics=True) as source:
            arrivals = list(source)
        self.assertEqual([a.entry.to_dict() for a in arrivals], live)
        self.assertEqual(replayed_by_the_tool(capture), live)
        times = [a.received for a in arrivals]
        self.assertEqual(times, sorted(times))
        self.assertIsNotNone(times[0])

    def test_link_events_split_reads_and_a_cut_capture(self):
        data = b"".join(self.pieces("diag"))
        written = io.BytesIO()
        w = pcapng.Writer(written, "portlog test")
        w.interface("diag", "diag:tcp:127.0.0.1:1", "diag log from a TCP connection")
        w.catalogue("diag.csv", [0], catalogue("diag").read_bytes())
        w.event(0, 1_000_000, pcapng.CONNECTED)
        w.read(0, 1_000_010, data[:1000])
        w.event(0, 1_000_020, k.LINK_DISCONNECTED, "Connection reset by peer")
        w.event(0, 1_000_030, k.LINK_RECONNECTED)
        w.read(0, 1_000_040, data[1000:] * 15)  # over MAX_PACKET: a split read
        w.event(0, 1_000_050, pcapng.ENDED)
        whole = written.getvalue()
        for name, content in (("whole", whole), ("cut", whole[:-5000])):
            with self.subTest(name):
                capture = write_temp(self, "made.pcapng", content)
                # Reads without stamps: raw records take the time of the replay.
                done = run_tool("decode", "--format", "jsonl", "--verbose", "--no-stamps",
                                str(capture))
                tool = [json.loads(line) for line in done.stdout.splitlines()]
                got = []
                with open_source(capture, diagnostics=True) as source:
                    if name == "whole":
                        got = [a.entry.to_dict(stamps=False) for a in source]
                    else:
                        with self.assertRaises(SourceError) as raised:
                            for a in source:
                                got.append(a.entry.to_dict(stamps=False))
                self.assertEqual(got, tool)
                links = [e for e in got if e["kind"] == "link"]
                self.assertEqual([(e["event"], e["detail"]) for e in links],
                                 [("disconnected", "Connection reset by peer"), ("reconnected", "")])
                if name == "cut":
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(f"portlog: {raised.exception}\n", done.stderr.decode())


class Serial(unittest.TestCase):
    @unittest.skipUnless(hasattr(os, "openpty"), "no pseudo-terminals here")
    def test_a_pty_as_a_serial_port_and_a_terminal_file_as_one(self):
        for name in ("{}:921600", "{}"):
            with self.subTest(name):
                master, slave = os.openpty()
                device = os.ttyname(slave)
                try:
                    with open_source(name.format(device), "common") as source:
                        # Bytes the line discipline would change in a cooked
                        # terminal: CR, ^C, ^S, 0x7F.
                        raw = frame(0x0D030D7F)
                        os.write(master, raw + b"\x7e")
                        got = source.read(timeout=30)
                        self.assertEqual(texts(got), [f"n={0x0D030D7F}"])
                        self.assertIsNotNone(got[0].received)
                        self.assertEqual(source.ledger.fed, len(raw) + 1)
                finally:
                    os.close(slave)
                    os.close(master)


if __name__ == "__main__":
    unittest.main()
