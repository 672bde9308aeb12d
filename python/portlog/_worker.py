"""A decode_files worker (processes.py): `python -m portlog._worker`.

Its standard input brings the setup (protocol, table, chunk size, whether
diagnostics are wanted), then one capture at a time, (index, path), or
None to end; its standard output takes, for each capture, frames of
(index, marshal of a list of _records.Ordered: the kinds and values of its
batches' records, in order),
then (index, None), or (index, the exception that stopped it).
"""

from __future__ import annotations

import marshal
import sys

from ._files import file_chunks
from ._records import Ordered, collector_paused, ordered
from .processes import read_frame, write_frame
from .stream import Stream


# Records handed over at once, at most (and a capture's last ones).
RECORDS_PER_FRAME = 4096


def main() -> None:
    source, out = sys.stdin.buffer, sys.stdout.buffer
    protocol, table, chunk_size, diagnostics = read_frame(source)
    while (job := read_frame(source)) is not None:
        index, path = job
        try:
            with Stream(protocol, table, name=path) as stream:
                batches: list[Ordered] = []
                records = 0
                for chunk, last in file_chunks(path, chunk_size):
                    with collector_paused():
                        for count, parts in stream._parts(chunk, last, diagnostics):
                            batches.append(ordered(parts, count))
                            records += count
                    if last or records >= RECORDS_PER_FRAME:
                        write_frame(out, (index, marshal.dumps(batches)))
                        batches, records = [], 0
        except Exception as e:  # raised in the caller, where it belongs
            write_frame(out, (index, e))
        write_frame(out, (index, None))


if __name__ == "__main__":
    main()
