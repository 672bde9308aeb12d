"""Columns and data frames: every field of every record as the entries hold
it, and frames with the content pandas reads from the tool's jsonl. Needs
numpy and pandas (CTest runs this with Debian's /usr/bin/python3)."""

import io
import logging
import unittest
from unittest import mock

from support import (
    PROTOCOLS,
    SAMPLES,
    Server,
    catalogue,
    diag_capture,
    portlog,
    run_tool,
    tool_objects,
    write_temp,
)

from portlog import Level, Stream, TraceTable, pcapng

try:
    import numpy as np
    import pandas as pd
except ImportError:  # the Python on PATH may lack them
    np = pd = None

TABLES = {p: TraceTable.from_csv(catalogue(p)) if catalogue(p) else None for p in PROTOCOLS}


def jsonl(protocol, capture, trace_db=None):
    args = ["decode", "--protocol", protocol, "--format", "jsonl", "--no-stamps", "--verbose",
            str(capture)]
    if trace_db is not None:
        args += ["--trace-db", str(trace_db)]
    done = run_tool(*args)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode())
    return done.stdout


def content(frame):
    """A frame's cells as plain values, column by column: None for what is
    missing, numbers as int, as JSON holds them."""
    out = {}
    for column in frame.columns:
        cells = []
        for v in frame[column].astype(object).tolist():
            if v is None or v is pd.NA or (isinstance(v, float) and v != v):
                v = None
            elif isinstance(v, (np.integer, float)):
                v = int(v)
            cells.append(v)
        out[column] = cells
    return out


@unittest.skipIf(pd is None, "needs numpy and pandas (Debian: python3-numpy, python3-pandas)")
class Frames(unittest.TestCase):
    def test_every_sample_as_pandas_reads_the_tools_jsonl(self):
        for protocol in PROTOCOLS:
            capture, db = SAMPLES / f"{protocol}.bin", catalogue(protocol)
            lines = jsonl(protocol, capture, db).splitlines(keepends=True)
            for diagnostics in (True, False):
                with self.subTest(protocol=protocol, diagnostics=diagnostics):
                    kept = [l for l in lines if diagnostics or b'"kind":"diagnostic"' not in l]
                    want = pd.read_json(io.BytesIO(b"".join(kept)), lines=True)
                    frame = portlog.read_frame(capture, protocol, TABLES[protocol],
                                               diagnostics=diagnostics, stamps=False)
                    self.assertEqual(content(frame.drop(columns="level", errors="ignore")),
                                     content(want))
                    # The keys in the order pandas meets them in the lines.
                    self.assertEqual(list(frame.columns.drop("level", errors="ignore")),
                                     list(want.columns))
                    self.assertEqual(len(frame), len(kept))

    def test_a_400_entry_capture_as_pandas_reads_the_tools_jsonl(self):
        capture, db = diag_capture(write_temp(self, "placeholder", b"").parent)
        want = [o for o in tool_objects("diag", capture, db) if o["kind"] != "diagnostic"]
        self.assertEqual(len(want), 400)
        frame = portlog.read_frame(capture, "diag", TraceTable.from_csv(db), stamps=False)
        self.assertEqual(len(frame), 400)
        self.assertEqual(frame["text"].tolist(), [o.get("text") for o in want])
        self.assertEqual(frame["kind"].tolist(), [o["kind"] for o in want])
        lines = jsonl("diag", capture, db).splitlines(keepends=True)
        read = pd.read_json(io.BytesIO(b"".join(l for l in lines if b'"diagnostic"' not in l)),
                            lines=True)
        self.assertEqual(content(frame.drop(columns="level")), content(read))
        self.assertEqual(frame["level"].astype(str).tolist(), [o["tag"][-1] for o in want])

    def test_levels_are_ordered(self):
        frame = portlog.read_frame(SAMPLES / "host.bin", "host", TABLES["host"])
        self.assertTrue(frame["level"].cat.ordered)
        self.assertEqual(list(frame["level"].cat.categories), ["V", "D", "I", "W", "E", "N"])
        with Stream("host", TABLES["host"]) as stream:
            entries = stream.decode_file(SAMPLES / "host.bin")
        severe = [e.offset for e in entries if getattr(e, "level", None) is not None
                  and e.level >= Level.W]
        self.assertEqual(frame[frame["level"] >= "W"]["offset"].tolist(), severe)
        # Rows without a SourceTag (events, time packets, rejects) have no level.
        self.assertEqual(frame["level"].isna().tolist(), [e.kind not in ("log", "raw") for e in entries])
        self.assertNotIn("level", portlog.read_frame(SAMPLES / "soc.bin", "soc"))

    def test_a_live_source_has_its_receive_times(self):
        data = (SAMPLES / "common.bin").read_bytes()
        server = Server([data[:9000], data[9000:]], gated=True)
        before = pd.Timestamp.now(tz="UTC")
        with portlog.open_source(f"tcp:127.0.0.1:{server.port}", "common") as source:
            server.gate.release()
            first = source.read(timeout=30)
            server.gate.release()
            columns = source.read_columns()
        server.join()
        frame = portlog.to_frame(columns)
        self.assertEqual(list(frame.columns[:2]), ["kind", "received"])
        self.assertEqual(str(frame["received"].dtype), "datetime64[ns, UTC]")
        received = frame["received"]
        self.assertTrue(received.is_monotonic_increasing)
        self.assertGreaterEqual(received.iloc[0], before.floor("s"))
        self.assertLessEqual(received.iloc[-1], pd.Timestamp.now(tz="UTC"))
        self.assertGreaterEqual(received.iloc[0], pd.Timestamp(first[-1].received))
        self.assertEqual(len(first) + len(frame), len(portlog.read_frame(SAMPLES / "common.bin",
                                                                          "common")))

    def test_a_captures_receive_times(self):
        data = (SAMPLES / "common.bin").read_bytes()
        written = io.BytesIO()
        w = pcapng.Writer(written, "portlog test")
        w.interface("common", "common.bin", "common log from a file")
        w.event(0, 1_700_000_000_000_000, pcapng.CONNECTED)
        cut = 9000
        w.read(0, 1_700_000_000_250_001, data[:cut])
        w.read(0, 1_700_000_001_500_002, data[cut:])
        w.event(0, 1_700_000_002_000_000, pcapng.ENDED)
        capture = write_temp(self, "c.pcapng", written.getvalue())
        frame = portlog.read_frame(capture)  # the protocol is the capture's
        whole = portlog.read_frame(SAMPLES / "common.bin", "common")
        pd.testing.assert_frame_equal(frame.drop(columns="received"), whole)
        # Each entry at the time its last bytes came: the read where its frame ends.
        ends = (frame["offset"] + frame["wireLength"]).tolist()
        times = [pd.Timestamp(1_700_000_000_250_001 if end <= cut else 1_700_000_001_500_002,
                              unit="us", tz="UTC") for end in ends]
        self.assertEqual(frame["received"].tolist(), times)
        # Raw records take the stamps the capture gives them, in order.
        written = io.BytesIO()
        w = pcapng.Writer(written, "portlog test")
        w.interface("host", "host.bin", "host log from a file")
        w.catalogue("host.csv", [0], catalogue("host").read_bytes())
        w.read(0, 1_700_000_000_000_000, (SAMPLES / "host.bin").read_bytes(),
               [(1_000 + n, n) for n in range(3)])
        capture = write_temp(self, "h.pcapng", written.getvalue())
        raw = portlog.read_frame(capture).query("kind == 'raw'")
        self.assertEqual(list(zip(raw["seconds"], raw["microseconds"])), [(1000, 0), (1001, 1),
                                                                        (1002, 2)])

    def test_a_file_in_pieces_on_threads_as_one_stream_reads_it(self):
        # Pieces of a few reads each; their states guessed from what comes
        # before them, or from so little that most guesses are wrong, and
        # those pieces are decoded again.
        for protocol, guess in [(p, g) for p in PROTOCOLS for g in (1 << 16, 13)]:
            with self.subTest(protocol=protocol, guess=guess), \
                    mock.patch.object(portlog.frames, "_GUESS", guess):
                path = SAMPLES / f"{protocol}.bin"
                one = portlog.read_frame(path, protocol, TABLES[protocol], stamps=False,
                                         chunk_size=997, diagnostics=True)
                pieces = portlog.read_frame(f"{protocol}:{path}", table=TABLES[protocol],
                                            stamps=False, chunk_size=997, diagnostics=True,
                                            jobs=5)
                pd.testing.assert_frame_equal(pieces, one)
        with self.assertRaisesRegex(ValueError, "jobs must be at least 1"):
            portlog.read_columns(SAMPLES / "diag.bin", "diag", jobs=0)

    def test_complete_frames_of_several_captures_stack(self):
        short = write_temp(self, "short.bin", (SAMPLES / "host.bin").read_bytes()[:600])
        frames = [portlog.read_frame(p, "host", TABLES["host"], complete=True)
                  for p in (SAMPLES / "host.bin", short)]
        self.assertEqual(list(frames[0].columns), list(frames[1].columns))
        self.assertEqual(frames[0].dtypes.to_dict(), frames[1].dtypes.to_dict())
        self.assertEqual(frames[1]["ffValue"].dtype, "Int64")
        self.assertEqual(frames[1]["offset"].dtype, np.uint64)
        whole = pd.concat(frames, ignore_index=True)
        self.assertEqual(whole.dtypes.to_dict(), frames[0].dtypes.to_dict())


@unittest.skipIf(np is None, "needs numpy (Debian: python3-numpy)")
class Columns(unittest.TestCase):
    def test_each_field_of_each_record_as_its_entry_holds_it(self):
        # The records of many library calls share one area, read at once
        # when it is full: as large as it is, or so small that the
        # samples fill it many times and their longest records do not fit.
        areas = (portlog.columns._AREA_SIZE, 256)
        for protocol, area in [(p, a) for p in PROTOCOLS for a in areas]:
            with self.subTest(protocol=protocol, area=area), mock.patch.multiple(
                    portlog.columns, _AREA_SIZE=area, _ROOM=min(area // 2, 1 << 20)):
                data = (SAMPLES / f"{protocol}.bin").read_bytes()
                with Stream(protocol, TABLES[protocol]) as stream:
                    entries = [e.replace(seconds=0, microseconds=0)
                               if isinstance(e, portlog.RawRecord) else e
                               for e in stream.feed(data, end=True, diagnostics=True)]
                with Stream(protocol, TABLES[protocol]) as stream:
                    columns = stream.feed_columns(data, end=True, diagnostics=True, stamps=False)
                self.assertEqual(columns.rows, len(entries))
                self.assertEqual(columns["kind"].tolist(), [e.kind for e in entries])
                for key in columns:
                    if key == "kind":
                        continue
                    attribute = portlog._schema.attribute_of(key)
                    want = [getattr(e, attribute) if attribute in e._attributes else None
                            for e in entries]
                    column = columns[key]
                    if isinstance(column, portlog.Texts):
                        got = column.tolist()
                    elif isinstance(column, np.ma.MaskedArray):
                        got = [None if m else v
                               for v, m in zip(column.data.tolist(), column.mask.tolist())]
                    else:
                        got = column.tolist()
                    self.assertEqual(got, want, key)

    def test_a_source_read_as_columns(self):
        path = SAMPLES / "diag.bin"
        columns = portlog.read_columns(f"diag:{path}", table=TABLES["diag"])
        with Stream("diag", TABLES["diag"]) as stream:
            entries = stream.decode_file(path)
        self.assertEqual(columns.rows, len(entries))
        self.assertEqual(columns["text"].tolist(), [getattr(e, "text", None) for e in entries])
        self.assertNotIn("received", columns)
        self.assertEqual(columns.present_keys[:4], ("kind", "offset", "wireLength", "result"))

    def test_columns_joined_in_a_block_as_on_their_own(self):
        # A worker gathers each capture's columns in one Block, kept from
        # capture to capture: the same columns as joined on their own,
        # whether its stores grow or not, whether what is made of them fits
        # its buffer (carved from it) or not (made on their own), with rows
        # left out (diagnostics) or not; from many batch areas.
        def plain(columns):
            out = {}
            for key, column in columns.items():
                if isinstance(column, portlog.Texts):
                    out[key] = (column.tolist(), None if column.keys is None else column.keys.tolist())
                elif isinstance(column, np.ma.MaskedArray):
                    out[key] = [None if m else v
                                for v, m in zip(column.data.tolist(), column.mask.tolist())]
                else:
                    out[key] = column.tolist()
            return out

        shared = portlog.columns.Block()  # used again and again
        for protocol, diagnostics, fits in [(p, d, f) for p in PROTOCOLS for d in (False, True)
                                            for f in (True, False)]:
            block = shared if fits else portlog.columns.Block()
            reserve = block.reserve
            with self.subTest(protocol=protocol, diagnostics=diagnostics, fits=fits), \
                    mock.patch.object(block, "reserve",
                                      lambda size: reserve(size if fits else 64)), \
                    mock.patch.multiple(portlog.columns, _AREA_SIZE=4096, _ROOM=2048):
                path = write_temp(self, "d.bin",
                                  b"junk" + (SAMPLES / f"{protocol}.bin").read_bytes()[7:])

                def gather(block=None):
                    return portlog.frames.decode_piece(str(path), protocol, TABLES[protocol], 0,
                                                       None, None, diagnostics, False, 4096,
                                                       block)[0]

                want = gather().columns()
                got = gather(block).columns()
                codes = got._columns["kind"].codes
                self.assertEqual(got.present_keys, want.present_keys)
                self.assertEqual(plain(got), plain(want))
                self.assertTrue(np.shares_memory(got["offset"], block.stored("offset numbers")))
                self.assertEqual(np.shares_memory(codes, block._buffer), fits)

    def test_many_files_as_columns_from_worker_processes(self):
        # Each file's Columns, made in a worker and mapped here, are those
        # that read_columns makes of it, with or without diagnostics; the
        # arrays can be changed; the files they came through are gone.
        spool = write_temp(self, "x", b"").parent / "spool"
        spool.mkdir()
        for protocol, diagnostics in [(p, d) for p in PROTOCOLS for d in (False, True)]:
            with self.subTest(protocol=protocol, diagnostics=diagnostics), \
                    mock.patch.object(portlog.processes, "_memory", lambda: str(spool)):
                damaged = write_temp(self, "d.bin",
                                     b"junk" + (SAMPLES / f"{protocol}.bin").read_bytes()[7:])
                paths = [SAMPLES / f"{protocol}.bin", damaged, write_temp(self, "e.bin", b"")]
                got = dict(portlog.decode_files(paths, protocol, TABLES[protocol], workers=2,
                                                columns=True, stamps=False,
                                                diagnostics=diagnostics))
                self.assertEqual(set(got), set(paths))
                for path in paths:
                    want = portlog.read_columns(path, protocol, TABLES[protocol], stamps=False,
                                                diagnostics=diagnostics)
                    self.assertEqual(got[path].present_keys, want.present_keys)
                    pd.testing.assert_frame_equal(portlog.frames.to_frame(got[path]),
                                                  portlog.frames.to_frame(want))
                self.assertEqual(got[paths[2]].rows, 0)
                # Its texts share one arena, as in the worker.
                arenas = {id(c.arena) for c in got[paths[0]].values()
                          if isinstance(c, portlog.Texts)}
                self.assertEqual(len(arenas), 1)
                offsets = got[paths[0]]["offset"]
                first = int(offsets[0])
                offsets[0] += 1
                self.assertEqual(int(got[paths[0]]["offset"][0]), first + 1)
                self.assertEqual(list(spool.iterdir()), [])

    def test_many_files_as_columns_log_their_diagnostics_here(self):
        # Logged once, here, by the file's name, by workers forked (which
        # have this process's handlers) or started as programs.
        path = write_temp(self, "d.bin", b"junk" + (SAMPLES / "host.bin").read_bytes())
        want = [f"{path}: at {offset}: {text}" for offset, text in diagnostics_of(path)]
        for way, fork in (("forked", True), ("started", False)):
            with self.subTest(way=way), \
                    mock.patch.object(portlog.processes, "_can_fork", lambda: fork):
                written = write_temp(self, "log.txt", b"")
                to_file = logging.FileHandler(written)
                log = logging.getLogger("portlog")
                log.addHandler(to_file)
                log.setLevel(logging.DEBUG)
                try:
                    (_, columns), = portlog.decode_files([path], "host", TABLES["host"],
                                                         columns=True)
                finally:
                    log.removeHandler(to_file)
                    log.setLevel(logging.NOTSET)
                    to_file.close()
                self.assertEqual(written.read_text().splitlines(), want)
                self.assertNotIn("diagnostic", columns["kind"].tolist())
        with self.assertRaises(FileNotFoundError):
            list(portlog.decode_files([path.parent / "missing.bin"], "host", columns=True))


def diagnostics_of(path):
    with Stream("host", TABLES["host"]) as stream:
        return [(d.offset, d.text.rstrip("\r\n"))
                for d in stream.feed(path.read_bytes(), end=True, diagnostics=True)
                if isinstance(d, portlog.Diagnostic)]


if __name__ == "__main__":
    unittest.main()
