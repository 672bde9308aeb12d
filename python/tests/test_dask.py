"""portlog.dask on a distributed.LocalCluster of two worker processes: a
directory of captures decodes to the entries, and writes the files, that
decoding them one by one gives.

Runs where Dask is installed (Debian's python3-dask and python3-distributed,
which scripts/setup.sh installs for /usr/bin/python3); skipped elsewhere."""

import json
import logging
import random
import shutil
import tempfile
import unittest
import warnings
from unittest import mock
from pathlib import Path

from support import SAMPLES, diag_capture, portlog

try:
    import distributed

    import portlog.dask
except ImportError as e:
    raise unittest.SkipTest(f"no Dask here: {e}") from None

from portlog import Stream, TraceTable

# Bounds on a cluster that never comes up or a task that never ends.
TIMEOUT = 120


def captures(directory: Path) -> dict[str, list[Path]]:
    """A directory of captures per protocol: the sample, its halves, a
    damaged copy and an empty file."""
    out = {}
    for protocol in ("host", "common"):
        data = (SAMPLES / f"{protocol}.bin").read_bytes()
        damaged = bytearray(data)
        rng = random.Random(4)
        for _ in range(100):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        files = {
            "whole": data, "first": data[: len(data) // 2], "second": data[len(data) // 2:],
            "damaged": bytes(damaged), "empty": b"",
        }
        out[protocol] = []
        for name, content in files.items():
            path = directory / protocol / f"{name}.bin"
            path.parent.mkdir(exist_ok=True)
            path.write_bytes(content)
            out[protocol].append(path)
    return out


def sequential(path: Path, protocol: str, table):
    with Stream(protocol, table) as stream:
        entries = [e.to_dict(stamps=False) for e in stream.iter_file(path)]
        return entries, stream.ledger.to_dict()


class OnALocalCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Debian's tornado warns of its own event loop calls.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="tornado")
        cls.directory = Path(tempfile.mkdtemp(prefix="portlog-dask-"))
        cls.addClassCleanup(shutil.rmtree, cls.directory, True)
        cls.captures = captures(cls.directory)
        cls.tables = {"host": TraceTable.from_csv(SAMPLES / "host.csv"), "common": None}
        # The 400-entry diag capture, and two copies of it.
        (cls.directory / "diag").mkdir()
        capture, db = diag_capture(cls.directory / "diag")
        copies = [capture.with_name(f"copy{n}.bin") for n in (1, 2)]
        for copy in copies:
            shutil.copyfile(capture, copy)
        cls.captures["diag"] = [capture, *copies]
        cls.tables["diag"] = TraceTable.from_csv(db)
        # Two worker processes of one thread each, on the loopback address
        # only, without dashboards.
        cls.cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, local_directory=str(cls.directory / "workers"),
            silence_logs=logging.ERROR, timeout=TIMEOUT,
        )
        cls.addClassCleanup(cls.cluster.close, timeout=TIMEOUT)
        cls.client = distributed.Client(cls.cluster, timeout=TIMEOUT)
        cls.addClassCleanup(cls.client.close, timeout=TIMEOUT)

    def compute(self, collection):
        futures = self.client.compute(collection)
        distributed.wait(futures, timeout=TIMEOUT)
        return self.client.gather(futures)

    def test_a_bag_of_the_entries_of_each_capture_in_order(self):
        for protocol, paths in self.captures.items():
            with self.subTest(protocol):
                table = self.tables[protocol]
                bag = portlog.dask.decode_bag(paths, protocol, table, stamps=False)
                self.assertEqual(bag.npartitions, len(paths))
                want = [sequential(p, protocol, table)[0] for p in paths]
                self.assertEqual(self.compute(bag), [e for entries in want for e in entries])
                # One partition per capture, in the order of the paths.
                parts = self.compute(bag.to_delayed())
                self.assertEqual(list(parts), want)
        # The work ran in the worker processes.
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 2)

    def test_jsonl_files_with_the_ledger_beside_each(self):
        protocol, paths = "host", self.captures["host"]
        table = self.tables[protocol]
        out = self.directory / "jsonl" / "made by the tasks"
        bag = portlog.dask.write_jsonl(paths, protocol, out, table, stamps=False, compute=False)
        written = self.compute(bag)
        self.assertEqual(written, [(str(out / f"{p.name}.jsonl"), str(out / f"{p.name}.ledger.json"))
                                   for p in paths])
        for path, (jsonl, ledger) in zip(paths, written):
            with self.subTest(path.name):
                entries, want_ledger = sequential(path, protocol, table)
                lines = Path(jsonl).read_text("ascii").splitlines()
                self.assertEqual([json.loads(line) for line in lines], entries)
                self.assertEqual(json.loads(Path(ledger).read_text("ascii")),
                                 json.loads(json.dumps({"capture": str(path), "protocol": protocol,
                                                        **want_ledger})))
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         sorted(Path(f).name for pair in written for f in pair))

    def test_a_data_frame_of_one_partition_per_capture(self):
        import pandas as pd

        for protocol, paths in self.captures.items():
            with self.subTest(protocol):
                table = self.tables[protocol]
                frame = portlog.dask.read_frame(paths, protocol, table, stamps=False)
                self.assertEqual(frame.npartitions, len(paths))
                want = [portlog.read_frame(p, protocol, table, stamps=False, complete=True)
                        for p in paths]
                got = self.compute(frame)
                pd.testing.assert_frame_equal(got.reset_index(drop=True),
                                              pd.concat(want, ignore_index=True))
                # Each partition is its capture's frame, with every column.
                parts = self.compute(frame.to_delayed())
                for part, one in zip(parts, want):
                    pd.testing.assert_frame_equal(part, one)
        self.assertEqual(list(self.compute(portlog.dask.read_frame([], "diag")).columns),
                         list(portlog.read_frame(self.captures["host"][-1], "diag",
                                                 complete=True).columns))

    def test_a_large_file_in_blocks_as_one_stream_reads_it(self):
        # Blocks of three reads; their states guessed from what comes before
        # them, or from so little that most guesses are wrong and those
        # blocks are decoded again from the state the block before ends in.
        import pandas as pd

        chunk = 997
        for protocol in ("host", "common", "diag"):
            table, paths = self.tables[protocol], self.captures[protocol]
            paths = [paths[0], paths[3]] if protocol != "diag" else paths[:1]
            want = pd.concat([portlog.read_frame(p, protocol, table, stamps=False, diagnostics=True,
                                                 chunk_size=chunk, complete=True) for p in paths],
                             ignore_index=True)
            blocks = sum(-(-p.stat().st_size // (3 * chunk)) for p in paths)
            for guess in (1 << 16, 13):
                with self.subTest(protocol=protocol, guess=guess), \
                        mock.patch.object(portlog.frames, "_GUESS", guess):
                    frame = portlog.dask.read_frame(paths, protocol, table, stamps=False,
                                                    diagnostics=True, chunk_size=chunk,
                                                    blocksize=3 * chunk)
                    self.assertEqual(frame.npartitions, blocks)
                    pd.testing.assert_frame_equal(self.compute(frame).reset_index(drop=True), want)
        # A file no larger than a block is one partition; a bad size is refused.
        small = self.captures["host"][1]
        self.assertEqual(portlog.dask.read_frame([small], "host", blocksize=1 << 30).npartitions, 1)
        with self.assertRaisesRegex(ValueError, "blocksize must be a number of bytes"):
            portlog.dask.read_frame([small], "host", blocksize=0)

    def test_captures_that_would_share_their_output_are_refused(self):
        paths = [self.captures["host"][0], self.captures["common"][0]]  # both whole.bin
        with self.assertRaisesRegex(ValueError, "captures share a file name.*whole.bin"):
            portlog.dask.write_jsonl(paths, "host", self.directory)


if __name__ == "__main__":
    unittest.main()
