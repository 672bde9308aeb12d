"""Streams: the same entries and lines as the legacy decoders for the same
chunks, positions, diagnostics, the byte ledger, batch areas down to one
record's head, threads, and decode_files."""

import gc
import io
import json
import logging
import os
import pickle
import random
import signal
import subprocess
import sys
import threading
import unittest
from unittest import mock
from pathlib import Path

from support import (
    PROTOCOLS,
    PYTHON_DIR,
    SAMPLES,
    LibraryTest,
    catalogue,
    common_body,
    common_frame_of,
    diag_trace_frame,
    host_event,
    host_packet,
    host_trace_id,
    host_trace_text,
    native,
    portlog,
    soc_frame,
    soc_name_word,
    source_word,
    text_area,
    u32,
    write_temp,
)

from portlog import (
    CommonLog,
    Diagnostic,
    HostLog,
    RawRecord,
    SocLog,
    StateError,
    Stream,
    TraceTable,
)
from portlog import constants as k

TABLES = {p: TraceTable.from_csv(catalogue(p)) if catalogue(p) else None for p in PROTOCOLS}


def sample(protocol):
    return (SAMPLES / f"{protocol}.bin").read_bytes()


def split(data, sizes):
    """`data` in chunks of the sizes given, cycling through them."""
    chunks, at, i = [], 0, 0
    while at < len(data):
        n = sizes[i % len(sizes)]
        chunks.append(data[at:at + n])
        at, i = at + n, i + 1
    return chunks


def random_split(data, seed):
    rng = random.Random(seed)
    return split(data, [rng.choice((1, 2, 3, 17, 100, 900, 4096)) for _ in range(5000)])


def damaged(data, seed, flips=200):
    """`data` with bytes overwritten at random: flags, escapes and junk."""
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(flips):
        out[rng.randrange(len(out))] = rng.choice((0x7E, 0x7D, 0xA5, 0xA6, 0xAD, 0x00, 0xFF,
                                                   rng.randrange(256)))
    return bytes(out)


def without_position(entry):
    """An entry as the legacy decoders see it: no place in the stream, and
    a raw record's time stamp (taken when it is decoded) cleared."""
    changes = {a: None for a in ("offset", "wire_length") if a in entry._attributes}
    if isinstance(entry, RawRecord):
        changes.update(seconds=0, microseconds=0)
    return entry.replace(**changes)


class Equivalence(LibraryTest):
    """Fed the same chunks, a Stream gives the legacy decoder's entries and
    the texts of the lines it prints, in order."""

    def legacy(self, protocol, chunks):
        before = len(self.printed())
        with portlog.Session(trace_table=TABLES[protocol]) as session:
            decoder = session.decoder(protocol)
            start = len(self.printed())
            entries = [e for chunk in chunks for e in decoder.feed(chunk)]
            printed = self.printed()[start:]
        self.assertGreater(start, before)  # the Session's own first line
        return entries, printed

    def assert_equivalent(self, protocol, chunks):
        want, printed = self.legacy(protocol, chunks)
        mark = len(self.printed())
        with Stream(protocol, TABLES[protocol]) as stream:
            got = [e for chunk in chunks for e in stream.feed(chunk, diagnostics=True)]
        self.assertEqual(self.printed()[mark:], b"")
        lines = [e for e in got if isinstance(e, Diagnostic)]
        entries = [e for e in got if not isinstance(e, Diagnostic)]
        self.assertEqual([without_position(e) for e in entries], [without_position(e) for e in want])
        self.assertEqual("".join(d.text for d in lines).encode("latin-1"), printed)
        return entries, lines

    def test_the_samples_in_any_chunks(self):
        for protocol in PROTOCOLS:
            data = sample(protocol)
            splits = {"64 KiB": split(data, [65536]), "7 bytes": split(data, [7]),
                      "4093 bytes": split(data, [4093]), "random": random_split(data, 11)}
            for name, chunks in splits.items():
                with self.subTest(protocol=protocol, chunks=name):
                    entries, lines = self.assert_equivalent(protocol, chunks)
                    self.assertGreater(len(entries), 300)
                    self.assertGreater(len(lines), 20)

    def test_hostile_bytes(self):
        for protocol in PROTOCOLS:
            for seed in (1, 2, 3):
                with self.subTest(protocol=protocol, seed=seed):
                    data = damaged(sample(protocol), seed) + random.Random(seed).randbytes(3000)
                    self.assert_equivalent(protocol, random_split(data, seed))

    def test_host_events_carry_their_flow_where_the_outputs_do_not_tell(self):
        # The legacy decoder's outputs leave the flow open (None) for the
        # third, fifth and sixth event; a stream's record has it.
        stream = (
            host_event(0xFD, bytes([0x09, 0x02, 0x00]) + b"AB")
            + host_event(0xFD, bytes([0x00, 0x05, 0x00]))
            + host_event(0xFD, bytes([0x00, 0x00, 0x00]))
            + host_event(0xFE, bytes([0x07, 0xAA, 0xBB, 0xCC]))
            + host_event(0xFE, bytes([0x00]))
            + host_event(0xFE, bytes([0x00, 0x11, 0x22]))
            + host_event(0xFF, bytes([0x00, 0x78, 0x56, 0x34, 0x12]))
        )
        legacy, _ = self.legacy("host", [stream])
        with Stream("host") as s:
            events = s.feed(stream)
        self.assertEqual([e.flow for e in legacy], [0xFD, 0xFD, None, 0xFE, None, None, 0xFF])
        self.assertEqual([e.flow for e in events], [0xFD, 0xFD, 0xFD, 0xFE, 0xFE, 0xFE, 0xFF])
        # Nor whether an event of no bytes copied them (null or empty).
        def open_flow(e):
            return e.replace(flow=None, data=b"" if e.count == 0 else e.data)

        self.assertEqual([without_position(open_flow(e)) for e in events],
                         [open_flow(e) for e in legacy])
        self.assertEqual([(e.offset, e.wire_length) for e in events],
                         [(0, 10), (10, 8), (18, 8), (26, 9), (35, 6), (41, 8), (49, 10)])


class Positions(LibraryTest):
    def test_entries_and_diagnostics_know_their_bytes(self):
        one = common_frame_of(common_body(1, source_word("ABCD"), b"one"))
        two = common_frame_of(common_body(2, source_word("EFGH"), b"two %d", u32(5)))
        line = soc_frame(text_area(b"x=%d") + u32(5), word8=soc_name_word("ab", 0))
        cases = [
            ("common: junk, two frames", "common", b"xy" + one + two, [
                CommonLog(result=3, offset=2, wire_length=18, lead=u32(1) + bytes(4), tag="ABCD/D",
                          text="one"),
                CommonLog(result=5, offset=20, wire_length=26, lead=u32(2) + bytes(4), tag="EFGH/D",
                          text="two 5"),
            ]),
            ("soc: a frame that lost its end flag ends at the next one's start", "soc",
             line[:-1] + line, [
                SocLog(result=3, offset=0, wire_length=40, value0=0, value20=0, tag="ab",
                       tag_length=3, tag_value=0, value23=0, value22=0, frame_kind=0, text="x=5"),
                SocLog(result=3, offset=39, wire_length=40, value0=0, value20=0, tag="ab",
                       tag_length=3, tag_value=0, value23=0, value22=0, frame_kind=0, text="x=5"),
            ]),
            ("host: a packet behind junk and an unknown flow id", "host",
             b"\x00\x01" + host_packet(0x55, b"") + host_trace_text(3, 4, source_word("HOST"), b"hi"), [
                 Diagnostic(offset=2, code=k.DIAG_FLOW_ID, class_="reject", reason=None, dropped=0, values=(0x55,),
                            text="rda host data flowid 55\r\n"),
                 portlog.Reject(result=-6, offset=2, wire_length=4),
                 HostLog(result=2, offset=6, wire_length=16, value6=4, value4=3, tag="HOST/N",
                         trace_id=0, text="hi"),
             ]),
        ]
        for name, protocol, data, want in cases:
            with self.subTest(name):
                with Stream(protocol) as stream:
                    self.assertEqual(stream.feed(data, diagnostics=True), want)
        self.assertEqual(self.printed(), b"")

    def test_objects_name_the_position_when_it_is_known(self):
        frame = common_frame_of(common_body(7, source_word("JSON"), b"j"))
        with portlog.Session() as session:
            (legacy,) = session.decoder("common").feed(frame)
        # Without its start flag, a frame is junk up to its end flag, which
        # then stands beside the next frame's start flag: two flags cost one.
        with Stream("common") as stream:
            line, entry = stream.feed(frame[1:] + frame, diagnostics=True)
        values = {"result": 1, "lead": "0700000000000000", "tag": "JSON/D", "text": "j"}
        self.assertEqual(list(legacy.to_dict().items()), list(
            {"kind": "log", "offset": None, "wireLength": None, **values}.items()))
        self.assertEqual(list(entry.to_dict().items()), list(
            {"kind": "log", "offset": 17, "wireLength": 18, **values}.items()))
        self.assertEqual(entry.to_json(), entry.to_dict())
        self.assertEqual(list(line.to_dict().items()), list({
            "kind": "diagnostic", "offset": 16, "code": k.DIAG_TWO_FLAGS, "class": "loss",
            "reason": "flag", "dropped": 1, "values": [], "text": "2 flag\r\n",
        }.items()))

    def test_offsets_go_on_across_chunks_and_a_reset(self):
        frame = common_frame_of(common_body(1, source_word("SPLT"), b"n"))
        with Stream("common") as stream:
            self.assertEqual(stream.feed(frame[:5]), [])
            stream.reset()
            got = stream.feed(frame[5:] + frame)
            ledger = stream.ledger
        # The second half alone is junk before its closing flag, which then
        # opens a frame of nothing; the whole frame after it decodes.
        self.assertEqual([(e.text, e.offset, e.wire_length) for e in got],
                         [("n", len(frame), len(frame))])
        self.assertEqual((ledger.drops["reset"], ledger.drop_bytes["reset"]), (1, 5))
        self.assertEqual(ledger.fed, 2 * len(frame))


class Diagnostics(LibraryTest):
    def test_only_with_diagnostics_true(self):
        data = sample("soc")
        with Stream("soc") as quiet, Stream("soc") as told:
            plain = quiet.feed(data)
            everything = told.feed(data, diagnostics=True)
        self.assertFalse(any(isinstance(e, Diagnostic) for e in plain))
        self.assertEqual([e for e in everything if not isinstance(e, Diagnostic)], plain)
        self.assertEqual(sum(isinstance(e, Diagnostic) for e in everything), 54)

    def test_values_as_the_line_shows_them(self):
        with Stream("host") as stream:
            got = stream.feed(b"\xad\x00", diagnostics=True)
            end = stream.feed(b"", end=True, diagnostics=True)
        self.assertEqual(got, [Diagnostic(offset=0, code=k.DIAG_HOST_SHORT, class_="waiting", reason=None, dropped=0,
                                          values=(-2,), text="rda host data len -2\r\n")])
        self.assertEqual(got[0].name, "host-short")
        self.assertEqual(end, [Diagnostic(offset=0, code=k.DIAG_TRUNCATED, class_="loss", reason="truncated",
                                          dropped=2, values=(2,),
                                          text="end of input: 2 bytes of an unfinished frame\r\n")])
        self.assertEqual((end[0].wire_length, end[0].result), (2, 0))

    def test_the_end_of_a_file_reports_a_half_frame(self):
        frame = common_frame_of(common_body(1, source_word("HALF"), b"whole"))
        path = write_temp(self, "half.bin", frame + frame[:11])
        with Stream("common") as stream:
            got = list(stream.iter_file(path, chunk_size=7, diagnostics=True))
            ledger = stream.ledger
        self.assertEqual([e.text for e in got if isinstance(e, CommonLog)], ["whole"])
        self.assertEqual(got[-1], Diagnostic(
            offset=len(frame), code=k.DIAG_TRUNCATED, class_="loss", reason="truncated", dropped=11,
            values=(11,), text="end of input: 11 bytes of an unfinished frame\r\n"))
        self.assertEqual((ledger.pending, ledger.drop_bytes["truncated"]), (0, 11))

    def test_every_diagnostic_is_logged_whatever_diagnostics_says(self):
        records = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = records.append
        log = logging.getLogger("portlog")
        log.addHandler(handler)
        log.setLevel(logging.DEBUG)
        self.addCleanup(log.setLevel, logging.NOTSET)
        self.addCleanup(log.removeHandler, handler)
        with Stream("common", name="port 1") as stream:
            entries = stream.feed(sample("common"))
        with Stream("common") as stream:
            lines = [e for e in stream.feed(sample("common"), diagnostics=True)
                     if isinstance(e, Diagnostic)]
        self.assertFalse(any(isinstance(e, Diagnostic) for e in entries))
        self.assertEqual(len(records), 2 * len(lines))
        first = records[: len(lines)]
        self.assertEqual({(r.name, r.levelno) for r in records}, {("portlog", logging.DEBUG)})
        self.assertEqual([r.diagnostic for r in first], lines)
        self.assertEqual(first[0].getMessage(), "port 1: at 495: error! rx rest 24275")
        self.assertEqual(records[len(lines)].getMessage(), "common: at 495: error! rx rest 24275")

    def test_nothing_reaches_standard_output_or_error(self):
        # A fresh interpreter, logging as an application leaves it: the
        # root logger at DEBUG but no handler configured.
        script = f"""
import logging, portlog
logging.getLogger().setLevel(logging.DEBUG)
samples = {str(SAMPLES)!r}
for p in ("common", "soc", "host", "diag"):
    table = portlog.TraceTable.from_csv(f"{{samples}}/{{p}}.csv") if p in ("host", "diag") else None
    with portlog.Stream(p, table) as stream:
        n = len(stream.decode_file(f"{{samples}}/{{p}}.bin", 100, diagnostics=True))
        n += len(stream.feed(b"\\x7e\\x01\\xad\\x00\\xa5", end=True))
    n += sum(1 for _ in portlog.decode_files([f"{{samples}}/{{p}}.bin"] * 2, p, table))
    assert n > 600, n
"""
        env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
        env[native.ENVIRONMENT_VARIABLE] = str(native.find_library().resolve())
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                              timeout=120, check=False)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))


class Ledger(LibraryTest):
    def test_accounts_for_every_byte_after_every_call(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol):
                data = damaged(sample(protocol), 5)
                entries = []
                with Stream(protocol, TABLES[protocol]) as stream:
                    for chunk in random_split(data, 5):
                        entries += stream.feed(chunk, diagnostics=True)
                        ledger = stream.ledger
                        self.assertEqual(ledger.fed,
                                         ledger.decoded + ledger.rejected + ledger.dropped
                                         + ledger.pending)
                        self.assertEqual(ledger.decoded, sum(ledger.decoded_bytes.values()))
                        self.assertEqual(ledger.rejected, sum(ledger.reject_bytes.values()))
                        self.assertEqual(ledger.dropped, sum(ledger.drop_bytes.values()))
                    entries += stream.feed(b"", end=True, diagnostics=True)
                    ledger = stream.ledger
                self.assertEqual((ledger.fed, ledger.pending), (len(data), 0))
                # The records handed over, by kind, are the entries.
                kinds = {}
                for e in entries:
                    kinds[e.kind] = kinds.get(e.kind, 0) + 1
                self.assertEqual({n: c for n, c in ledger.records.items() if c}, kinds)
                rejects = {}
                for e in entries:
                    if e.kind == "reject":
                        c = "misaligned" if isinstance(e, portlog.CommonReject) and e.raw else str(e.result)
                        rejects[c] = rejects.get(c, 0) + 1
                self.assertEqual({c: n for c, n in ledger.rejects.items() if n}, rejects)
                # Every drop but junk before a start byte comes with its line.
                told = {}
                for e in entries:
                    if isinstance(e, Diagnostic) and e.reason:
                        told[e.reason] = told.get(e.reason, 0) + e.dropped
                self.assertEqual(told,
                                 {r: n for r, n in ledger.drop_bytes.items() if n and r != "junk"})

    def test_as_plain_values(self):
        with Stream("host", TABLES["host"]) as stream:
            stream.feed(sample("host"))
            ledger = stream.ledger
        values = json.loads(json.dumps(ledger.to_dict()))
        self.assertEqual(values["fed"], len(sample("host")))
        self.assertEqual(values["records"]["time"], 13)
        self.assertEqual(values["rejects"]["-8"], ledger.rejects["-8"])
        self.assertEqual(set(values["rejects"]), {"misaligned", *(str(-c) for c in range(1, 16))})
        self.assertEqual(set(values["drops"]), {"junk", "no-head", "lost-end", "flag", "too-long",
                                                "check-pass", "reset", "truncated"})


class Batching(LibraryTest):
    def test_any_batch_area_gives_the_same_entries(self):
        # A head alone takes no record at all: each one comes in an area of
        # the size that the library asks for.
        sizes = [k.ENTRY_HEAD_SIZE, k.ENTRY_HEAD_SIZE + 8, 100, 4096, k.BATCH_MIN_SIZE]
        # A dump of 2,000 bytes renders to more than 6,000 characters.
        long_dump = soc_frame(text_area(b"%*s") + u32(0xCAFE) + u32(2000) + bytes(range(250)) * 8,
                              word8=soc_name_word("dump", 0))
        for protocol in PROTOCOLS:
            chunks = split(sample(protocol) + (long_dump if protocol == "soc" else b""), [4093])
            with Stream(protocol, TABLES[protocol]) as stream:
                want = [e for chunk in chunks for e in stream.feed(chunk, diagnostics=True)]
            for size in sizes:
                with self.subTest(protocol=protocol, batch_size=size):
                    with Stream(protocol, TABLES[protocol], batch_size=size) as stream:
                        got = [e for chunk in chunks for e in stream.feed(chunk, diagnostics=True)]
                    self.assertEqual([without_position(e) for e in got],
                                     [without_position(e) for e in want])
                    self.assertEqual([e.offset for e in got], [e.offset for e in want])

    def test_one_library_call_per_chunk(self):
        calls = []

        class Counting:
            def __init__(self, lib):
                self._lib = lib

            def __getattr__(self, name):
                function = getattr(self._lib, name)
                if name != "portlog_stream_decode":
                    return function
                return lambda *args: calls.append(name) or function(*args)

        for protocol in PROTOCOLS:
            with self.subTest(protocol):
                calls.clear()
                with Stream(protocol, TABLES[protocol]) as stream:
                    stream._lib = Counting(stream._lib)
                    entries = stream.feed(sample(protocol))
                self.assertEqual(len(calls), 1)
                self.assertGreater(len(entries), 300)


class Threads(LibraryTest):
    def test_streams_on_threads_share_tables_and_decode_as_one_does(self):
        chunks = {p: split(sample(p), [4093]) for p in PROTOCOLS}
        want = {}
        for p in PROTOCOLS:
            with Stream(p, TABLES[p]) as stream:
                want[p] = [e for c in chunks[p] for e in stream.feed(c, diagnostics=True)]
        jobs = [p for p in PROTOCOLS for _ in range(3)]
        got = [None] * len(jobs)
        start = threading.Barrier(len(jobs))

        def run(i, protocol):
            with Stream(protocol, TABLES[protocol]) as stream:
                start.wait(timeout=30)
                got[i] = [without_position(e) for c in chunks[protocol]
                          for e in stream.feed(c, diagnostics=True)]

        threads = [threading.Thread(target=run, args=(i, p)) for i, p in enumerate(jobs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        for i, protocol in enumerate(jobs):
            with self.subTest(thread=i, protocol=protocol):
                self.assertEqual(got[i], [without_position(e) for e in want[protocol]])

    def test_a_stream_in_use_refuses_a_second_thread(self):
        frame = common_frame_of(common_body(1, source_word("BUSY"), b"x"))
        with Stream("common") as stream:
            errors = []
            with stream._lock:  # as while a call of this thread is running
                t = threading.Thread(target=lambda: self._record(errors, stream.feed, frame))
                t.start()
                t.join(timeout=30)
            self.assertEqual(len(errors), 1)
            self.assertIsInstance(errors[0], StateError)
            self.assertIn("in use by another thread", str(errors[0]))
            self.assertEqual([e.text for e in stream.feed(frame)], ["x"])

    @staticmethod
    def _record(errors, call, *args):
        try:
            call(*args)
        except Exception as e:
            errors.append(e)


class StreamObject(LibraryTest):
    def test_lifecycle(self):
        stream = Stream("diag", [(5, "five")])
        self.assertEqual(repr(stream), "<portlog.Stream diag 'diag' open>")
        entries = stream.iter_file(io.BytesIO(b""))
        stream.close()
        stream.close()
        self.assertTrue(stream.closed)
        calls = [
            ("feed", lambda: stream.feed(b"")),
            ("iter_file", lambda: stream.iter_file(io.BytesIO(b""))),
            ("iter_file, begun before", lambda: next(entries)),
            ("ledger", lambda: stream.ledger),
            ("reset", stream.reset),
            ("with", stream.__enter__),
        ]
        for name, call in calls:
            with self.subTest(name):
                with self.assertRaisesRegex(StateError, "Stream is closed"):
                    call()

    def test_misuse_raises_before_the_library_is_called(self):
        with Stream("host") as stream:
            cases = [
                (ValueError, "unknown protocol 'uis'", lambda: Stream("uis")),
                (TypeError, "is not an .id, text. pair", lambda: Stream("diag", [5])),
                (ValueError, "batch_size must be at least 64, not 63", lambda: Stream("soc", batch_size=63)),
                (TypeError, "batch_size must be an integer, not bool",
                 lambda: Stream("soc", batch_size=True)),
                (TypeError, "not str; encode the text first", lambda: stream.feed("text")),
                (OverflowError, "chunk_size is 4294967296; one call takes at most 4294967295",
                 lambda: stream.iter_file(io.BytesIO(b""), 2**32)),
                (ValueError, "chunk_size must be at least 1, not 0",
                 lambda: stream.iter_file(io.BytesIO(b""), 0)),
                (TypeError, "path or a binary file", lambda: stream.iter_file(5)),
                (TypeError, "cannot be pickled", lambda: pickle.dumps(stream)),
            ]
            for error, message, call in cases:
                with self.subTest(message):
                    with self.assertRaisesRegex(error, message):
                        call()
            self.assertEqual(stream.ledger.fed, 0)

    def test_streams_and_a_session_side_by_side(self):
        frame = host_trace_text(0, 0, source_word("BOTH"), b"v=%u", u32(7))
        with portlog.Session() as session, Stream("host") as first, Stream("host") as second:
            decoder = session.decoder("host")
            mark = len(self.printed())
            self.assertEqual(first.feed(frame[:9]), [])
            self.assertEqual(decoder.feed(frame[:5]), [])
            self.assertEqual([e.text for e in second.feed(frame)], ["v=7"])
            self.assertEqual([e.text for e in decoder.feed(frame[5:])], ["v=7"])
            self.assertEqual([e.text for e in first.feed(frame[9:])], ["v=7"])
        # The Session printed its lines; the streams none.
        self.assertEqual(self.printed()[mark:], b"rda host data len 20,1\r\nquit\r\n")

    def test_one_table_object_for_every_stream_and_pickled_as_its_entries(self):
        table = TraceTable([(0x20, "u"), (0x10, "t %u")])
        diag = diag_trace_frame(0x10, u32(3), source=source_word("DIAG"))
        host = host_trace_id(0, 0, source_word("HOST"), 0x10, u32(4))
        with Stream("diag", table) as a, Stream("host", table) as b:
            address = table._native_table()
            self.assertEqual([e.text for e in a.feed(diag) + b.feed(host)], ["t 3", "t 4"])
        self.assertEqual(table._native_table(), address)
        copy = pickle.loads(pickle.dumps(table))
        self.assertEqual(copy, table)
        self.assertIsNone(copy._native)
        with Stream("diag", copy) as c:
            self.assertEqual([e.text for e in c.feed(diag)], ["t 3"])


def children_of_this_process():
    """This process's children, ended but not waited for among them
    (Linux): decode_files' workers, forked or started as programs."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            parent = int(stat.read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == os.getpid():
            found.append(stat.parent.name)
    return found


# Workers forked from this process (Linux), and started as programs of
# their own (elsewhere, and where this process runs other threads).
WAYS = {"forked": True, "started": False}


class DecodeFiles(LibraryTest):
    def files(self):
        host = sample("host")
        return [
            write_temp(self, "a.bin", host),
            write_temp(self, "b.bin", b"junk" + damaged(host, 9)),
            write_temp(self, "empty.bin", b""),
            write_temp(self, "c.bin", host[:5000]),
        ]

    def per_file(self, paths, diagnostics=False):
        out = {}
        for path in paths:
            with Stream("host", TABLES["host"]) as stream:
                out[path] = stream.decode_file(path, diagnostics=diagnostics)
        return out

    def test_each_file_in_order_on_any_number_of_workers(self):
        paths = self.files()
        want = self.per_file(paths)
        for way, workers in [(w, n) for w in WAYS for n in (1, 2, 4, None)]:
            with self.subTest(way=way, workers=workers), \
                    mock.patch.object(portlog.processes, "_can_fork", lambda: WAYS[way]):
                got = {p: [] for p in paths}
                for path, entry in portlog.decode_files(paths, "host", TABLES["host"], workers=workers):
                    got[path].append(entry)
                self.assertEqual({p: [without_position(e) for e in es] for p, es in got.items()},
                                 {p: [without_position(e) for e in es] for p, es in want.items()})
                self.assertEqual({p: [e.offset for e in es] for p, es in got.items()},
                                 {p: [e.offset for e in es] for p, es in want.items()})
        self.assertEqual(list(portlog.decode_files([], "host")), [])

    def test_diagnostics_and_pairs_as_a_table(self):
        paths = self.files()[:2]
        want = self.per_file(paths, diagnostics=True)
        pairs = [(e.id, e.text) for e in TABLES["host"]]
        got = {p: [] for p in paths}
        for path, entry in portlog.decode_files(paths, "host", pairs, workers=2, diagnostics=True):
            got[path].append(without_position(entry))
        self.assertEqual(got, {p: [without_position(e) for e in es] for p, es in want.items()})
        self.assertTrue(any(isinstance(e, Diagnostic) for e in got[paths[1]]))

    def test_diagnostics_are_logged_here_by_the_files_name(self):
        path = self.files()[1]
        want = [e for e in self.per_file([path], diagnostics=True)[path] if isinstance(e, Diagnostic)]
        records = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = records.append
        log = logging.getLogger("portlog")
        log.addHandler(handler)
        log.setLevel(logging.DEBUG)
        self.addCleanup(log.setLevel, logging.NOTSET)
        self.addCleanup(log.removeHandler, handler)
        entries = [e for _, e in portlog.decode_files([path], "host", TABLES["host"])]
        self.assertFalse(any(isinstance(e, Diagnostic) for e in entries))
        self.assertEqual([without_position(r.diagnostic) for r in records],
                         [without_position(d) for d in want])
        self.assertEqual(records[0].getMessage(),
                         f"{path}: at {want[0].offset}: {want[0].text.rstrip()}")

    def test_an_unreadable_file_raises_where_its_entries_would_come(self):
        first = self.files()[0]
        paths = [first, first.parent / "missing.bin"]
        seen = []
        with self.assertRaises(FileNotFoundError):
            for path, _ in portlog.decode_files(paths, "host", workers=1):
                seen.append(path)
        self.assertEqual(set(seen), {first})

    @unittest.skipUnless(Path("/proc/self/stat").exists(), "children are found in /proc")
    def test_abandoned_iteration_stops_the_workers(self):
        paths = self.files() * 3
        for way in WAYS:
            with self.subTest(way=way), \
                    mock.patch.object(portlog.processes, "_can_fork", lambda: WAYS[way]):
                entries = portlog.decode_files(paths, "host", TABLES["host"], workers=3)
                self.assertIsInstance(next(entries)[1], portlog.Entry)
                self.assertEqual(len(children_of_this_process()), 3)
                entries.close()
                self.assertEqual(list(entries), [])  # not even the rest of a batch
                self.assertEqual([t for t in threading.enumerate()
                                  if t.name.startswith("portlog-decode")], [])
                # Every worker process has ended and was waited for.
                self.assertEqual(children_of_this_process(), [])

    @unittest.skipUnless(Path("/proc/self/stat").exists(), "children are found in /proc")
    def test_an_interrupt_is_the_callers_not_the_workers(self):
        # Ctrl-C reaches every process of the terminal's group: a worker
        # goes on, and the caller stops them if it stops.
        paths = self.files()
        want = self.per_file(paths)
        for way in WAYS:
            with self.subTest(way=way), \
                    mock.patch.object(portlog.processes, "_can_fork", lambda: WAYS[way]):
                entries = portlog.decode_files(paths, "host", TABLES["host"], workers=1)
                got = {p: [] for p in paths}
                path, entry = next(entries)  # the worker is past its start
                got[path].append(entry)
                for pid in children_of_this_process():
                    os.kill(int(pid), signal.SIGINT)
                for path, entry in entries:
                    got[path].append(entry)
                self.assertEqual({p: [without_position(e) for e in es] for p, es in got.items()},
                                 {p: [without_position(e) for e in es] for p, es in want.items()})

    @unittest.skipUnless(sys.platform.startswith("linux"), "workers are forked on Linux")
    def test_forks_leave_the_collectors_freeze_as_it_was(self):
        path = self.files()[0]
        for frozen in (False, True):
            with self.subTest(frozen=frozen), \
                    mock.patch.object(portlog.processes, "_can_fork", lambda: True):
                if frozen:
                    gc.freeze()
                count = gc.get_freeze_count()
                try:
                    self.assertTrue(list(portlog.decode_files([path] * 2, "host", workers=2)))
                    self.assertEqual(gc.get_freeze_count(), count)
                finally:
                    gc.unfreeze()

    @unittest.skipUnless(sys.platform.startswith("linux"), "workers are forked on Linux")
    def test_no_worker_is_forked_while_another_thread_runs(self):
        # A fork has only the thread that made it: a lock another thread
        # held would be held in it for ever.
        path = self.files()[0]
        release = threading.Event()
        other = threading.Thread(target=release.wait)
        other.start()
        try:
            self.assertFalse(portlog.processes._can_fork())
            with mock.patch.object(portlog.processes, "_Forked", None):  # not used
                got = [e for _, e in portlog.decode_files([path], "host", TABLES["host"])]
        finally:
            release.set()
            other.join()
        self.assertEqual([without_position(e) for e in got],
                         [without_position(e) for e in self.per_file([path])[path]])

    def test_arguments_are_checked_at_once(self):
        cases = [
            (ValueError, "workers must be at least 1", dict(workers=0)),
            (TypeError, "workers must be an integer, not bool", dict(workers=True)),
            (OverflowError, "chunk_size is 4294967296", dict(chunk_size=2**32)),
            (ValueError, "unknown protocol 'uis'", dict(protocol="uis")),
        ]
        for error, message, arguments in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(error, message):
                    portlog.decode_files(["x"], **{"protocol": "host", **arguments})


if __name__ == "__main__":
    unittest.main()
