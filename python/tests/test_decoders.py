"""The decoders against the command-line tool of the same build: the
committed samples, clean captures in odd chunk sizes, and hand-built streams
where a result alone does not tell what was decoded."""

import time
import unittest
from datetime import datetime, timezone
from pathlib import Path

from support import (
    EXPECTED,
    PROTOCOLS,
    SAMPLES,
    LibraryTest,
    catalogue,
    common_body,
    common_frame_of,
    diag_body,
    diag_frame_of,
    diag_star,
    diag_text_frame,
    diag_trace_frame,
    entry_objects,
    host_event,
    host_packet,
    host_time,
    host_trace_text,
    legacy_objects,
    ordered,
    portlog,
    run_tool,
    soc_frame,
    soc_name_word,
    source_word,
    text_area,
    tool,
    tool_jsonl,
    u32,
    write_temp,
)

from portlog import (
    CommonLog,
    CommonReject,
    DiagLog,
    DiagOther,
    DiagRaw,
    HostEvent,
    HostLog,
    HostTime,
    Reject,
    SocData,
    SocLog,
    TraceTable,
)

RAW_ID = portlog.constants.RAW_RECORD_ID


def decode_file(protocol, capture, trace_db=None, chunk_size=portlog.DEFAULT_CHUNK_SIZE):
    table = TraceTable.from_csv(trace_db) if trace_db is not None else None
    with portlog.Session(trace_table=table) as session:
        return session.decoder(protocol).decode_file(capture, chunk_size)


class Samples(LibraryTest):
    # The kinds each committed sample holds, so that the comparison covers them.
    KINDS = {
        "common": {"log", "reject"},
        "soc": {"log", "data", "reject"},
        "host": {"log", "raw", "time", "event", "reject"},
        "diag": {"log", "raw", "reject"},
    }

    def test_the_samples_decode_to_the_tools_entries(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol):
                capture, db = SAMPLES / f"{protocol}.bin", catalogue(protocol)
                if tool() is not None:
                    want = tool_jsonl(protocol, capture, db)
                else:
                    want = entry_objects((EXPECTED / f"{protocol}.jsonl").read_text().splitlines())
                entries = decode_file(protocol, capture, db)
                self.assertEqual(ordered(legacy_objects(entries)), ordered(want))
                self.assertEqual({e.kind for e in entries}, self.KINDS[protocol])

    def test_the_samples_in_odd_chunks_decode_as_the_tool_decodes_them_in_those_chunks(self):
        # Damage can cost a different frame at another chunk boundary: both
        # sides must cut the stream at the same places.
        for protocol in PROTOCOLS:
            capture, db = SAMPLES / f"{protocol}.bin", catalogue(protocol)
            for chunk in (7, 4093):
                with self.subTest(protocol=protocol, chunk=chunk):
                    want = tool_jsonl(protocol, capture, db, chunk=chunk)
                    entries = decode_file(protocol, capture, db, chunk)
                    self.assertEqual(ordered(legacy_objects(entries)), ordered(want))

    def test_clean_captures_byte_by_byte(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol):
                capture = write_temp(self, f"{protocol}.bin", b"")
                done = run_tool("make-sample", "--protocol", protocol, "--seed", "7", "--no-damage",
                                str(capture))
                self.assertEqual(done.returncode, 0, done.stderr)
                db = capture.with_suffix(".csv") if catalogue(protocol) else None
                whole = decode_file(protocol, capture, db)
                self.assertEqual(
                    ordered(legacy_objects(decode_file(protocol, capture, db, 1))),
                    ordered(legacy_objects(whole)),
                )
                self.assertEqual(ordered(legacy_objects(whole)),
                                 ordered(tool_jsonl(protocol, capture, db)))
                self.assertNotIn("reject", {e.kind for e in whole})

    def test_raw_records_carry_the_time_the_library_stamped(self):
        before = time.time()
        entries = decode_file("host", SAMPLES / "host.bin", catalogue("host"))
        after = time.time()
        raws = [e for e in entries if isinstance(e, portlog.RawRecord)]
        self.assertEqual(len(raws), 3)
        for raw in raws:
            self.assertLessEqual(int(before) - 1, raw.seconds)
            self.assertLessEqual(raw.seconds, after + 1)
            self.assertLess(raw.microseconds, 1_000_000)
            self.assertEqual(raw.time.tzinfo, timezone.utc)
            self.assertEqual(raw.time.timestamp(), raw.seconds + raw.microseconds / 1e6)
            self.assertEqual(raw.to_json()["seconds"], raw.seconds)
            self.assertEqual(raw.to_json(stamps=False)["seconds"], 0)


class HandBuilt(LibraryTest):
    """Streams of one chunk each, the expected entries spelled out, and the
    same stream through the tool."""

    def decode(self, protocol, stream, table=None):
        with portlog.Session(trace_table=table) as session:
            entries = session.decoder(protocol).feed(stream)
        capture = write_temp(self, "stream.bin", stream)
        db = None
        if table is not None:
            lines = [f"0x{e.id:08X},{e.text}" for e in table]
            db = write_temp(self, "cat.csv", ("\n".join(lines) + "\n").encode("latin-1"))
        self.assertEqual(ordered(legacy_objects(entries)),
                         ordered(tool_jsonl(protocol, capture, db, chunk=len(stream))))
        return entries

    def test_common_empty_text_misaligned_and_bad_frames(self):
        misaligned = common_body(1, source_word("ABCD"), b"x") + b"\xee"
        stream = (
            common_frame_of(common_body(0x0102030405060708, source_word("COMM"), b""))
            + common_frame_of(misaligned)
            + common_frame_of(b"\x20" * 12)
            + common_frame_of(common_body(9, source_word("ab~}"), b"%d\x7e", u32(77)))
        )
        entries = self.decode("common", stream)
        self.assertEqual(entries, [
            CommonLog(result=4, lead=bytes.fromhex("0807060504030201"), tag="COMM/D", text=""),
            CommonReject(result=-17, raw=misaligned),
            CommonReject(result=-4, raw=None),
            CommonLog(result=3, lead=bytes([9]) + bytes(7), tag="ab~}/D", text="77~"),
        ])
        self.assertEqual((entries[0].source, entries[0].level, entries[0].lead_value),
                         ("COMM", portlog.Level.D, 0x0102030405060708))
        self.assertEqual(entries[2].code, -4)

    def test_soc_empty_frames_are_entries_and_hold_nothing_back(self):
        stream = (
            soc_frame(b"", value0=7, kind=3, word8=0x11223344)  # result 0
            + soc_frame(b"", word8=soc_name_word("main", 9), value20=2)  # an empty log line
            + soc_frame(text_area(b"x=%d") + u32(5), word8=soc_name_word("ab", 0))
            + soc_frame(text_area(b"\r\n"), word8=soc_name_word("cr", 1), value22=4, value23=5)
            + soc_frame(text_area(b"eight"), word8=soc_name_word("ABCDEFGH", 0xCA))
            + soc_frame(b"\xa5bad", kind=1, crc=0x1234)  # CRC mismatch
        )
        entries = self.decode("soc", stream)
        head = dict(value0=0, value20=0, value23=0, value22=0, frame_kind=0)
        self.assertEqual(entries, [
            SocData(result=0, value0=7, value20=0, value23=0, value22=0, frame_kind=3,
                    value8=0x11223344, data=b""),
            SocLog(result=0, **{**head, "value20": 2}, tag="main", tag_length=5, tag_value=9, text=""),
            SocLog(result=3, **head, tag="ab", tag_length=3, tag_value=0, text="x=5"),
            SocLog(result=4, **{**head, "value23": 5, "value22": 4}, tag="cr", tag_length=3,
                   tag_value=1, text=""),
            SocLog(result=5, **head, tag="ABCDEFGH", tag_length=9, tag_value=0xCA, text="eight"),
            Reject(result=-5),
        ])

    def test_host_events_are_told_apart_where_the_outputs_allow(self):
        stream = (
            host_event(0xFD, bytes([0x09, 0x02, 0x00]) + b"AB")
            + host_event(0xFD, bytes([0x00, 0x05, 0x00]))  # the count alone: nothing copied
            + host_event(0xFD, bytes([0x00, 0x00, 0x00]))
            + host_event(0xFE, bytes([0x07, 0xAA, 0xBB, 0xCC]))
            + host_event(0xFE, bytes([0x00]))
            + host_event(0xFE, bytes([0x00, 0x11, 0x22]))
            + host_event(0xFF, bytes([0x00, 0x78, 0x56, 0x34, 0x12]))
        )
        event = dict(result=1, fd_byte=0, fe_byte=0, ff_flag=0, ff_value=None)
        self.assertEqual(self.decode("host", stream), [
            HostEvent(**{**event, "fd_byte": 9}, flow=0xFD, count=2, data=b"AB"),
            HostEvent(**event, flow=0xFD, count=5, data=None),
            HostEvent(**event, flow=None, count=0, data=b""),
            HostEvent(**{**event, "fe_byte": 7}, flow=0xFE, count=3, data=b"\xaa\xbb\xcc"),
            HostEvent(**event, flow=None, count=0, data=b""),
            HostEvent(**event, flow=None, count=2, data=b"\x11\x22"),
            HostEvent(result=1, flow=0xFF, fd_byte=0, fe_byte=0, count=0, ff_flag=1,
                      ff_value=0x12345678, data=None),
        ])

    def test_host_trace_entries_of_one_character_or_none_are_log_lines(self):
        abcd, efgh = source_word("ABCD", 3), source_word("EFGH", 0)
        stream = (
            host_trace_text(1, 2, abcd, b"v")  # result 1, as for an event
            + host_trace_text(3, 4, efgh, b"")  # result: the 32 bytes still pending
            + host_time(19, 12, 2024, 45296789)
            + host_packet(0x55, b"")  # -6
            + host_trace_text(5, 6, efgh, b"")  # result 0: nothing pending
        )
        entries = self.decode("host", stream)
        self.assertEqual(entries, [
            HostLog(result=1, value6=2, value4=1, tag="ABCD/I", trace_id=0, text="v"),
            HostLog(result=32, value6=4, value4=3, tag="EFGH/N", trace_id=0, text=""),
            HostTime(result=33, text="DateTime: 2024-12-19 12:34:56.789"),
            Reject(result=-6),
            HostLog(result=0, value6=6, value4=5, tag="EFGH/N", trace_id=0, text=""),
        ])
        self.assertEqual(entries[0].level, portlog.Level.I)

    def test_diag_names_texts_from_an_unsorted_table_and_shows_other_frames(self):
        table = TraceTable([(0x80000001, "hi %d"), (RAW_ID, ""), (0x7FFFFFFF, "lo %u")])
        header = dict(word0=1, word12=2, source=source_word("TRCE", 2))
        other = bytearray(diag_body(text_area(b"x"), **header))
        other[6] = 0x99
        stream = (
            diag_trace_frame(0x7FFFFFFF, u32(1), **header)
            + diag_trace_frame(0x80000001, u32(2), **header)
            + diag_trace_frame(RAW_ID, diag_star(0xCAFE, b"xyz"), **header)
            + diag_frame_of(bytes(other))
            + diag_trace_frame(0x7FFFFFFE, **header)  # not in the table: -2
            + diag_text_frame(b"\xe9t\xe9 %s", b"\xfc\0\0\0", **header)
        )
        entries = self.decode("diag", stream, table)
        head = dict(word12=2, word0=1, tag="TRCE/W")
        raw = entries[2]
        self.assertEqual(entries, [
            DiagLog(result=4, **head, trace_id=0x7FFFFFFF, text="lo 1"),
            DiagLog(result=4, **head, trace_id=0x80000001, text="hi 2"),
            DiagRaw(result=19, **head, trace_id=RAW_ID, seconds=raw.seconds,
                    microseconds=raw.microseconds, length=3, data=b"xyz"),
            DiagOther(result=1, not_diag=1),
            Reject(result=-2),
            DiagLog(result=5, **head, trace_id=0, text="\xe9t\xe9 \xfc"),
        ])
        self.assertNotIn(b"error! now id", self.printed())
        self.assertIsInstance(raw.time, datetime)

    def test_built_packets_decode_to_their_values(self):
        cases = [
            ("soc", portlog.make_soc_packet(b"\xa5\xa6data", kind=7, value8=0xCAFEF00D, value20=42),
             [SocData(result=6, value0=0, value20=42, value23=0, value22=0, frame_kind=7,
                      value8=0xCAFEF00D, data=b"\xa5\xa6data")]),
            ("host",
             portlog.make_host_fd_packet(b"xyz", value4=5) + portlog.make_host_fd_packet(count=4, value4=6),
             [HostEvent(result=1, flow=0xFD, fd_byte=5, fe_byte=0, count=3, ff_flag=0, ff_value=None,
                        data=b"xyz"),
              HostEvent(result=1, flow=0xFD, fd_byte=6, fe_byte=0, count=4, ff_flag=0, ff_value=None,
                        data=None)]),
        ]
        for protocol, stream, want in cases:
            with self.subTest(protocol):
                self.assertEqual(self.decode(protocol, stream), want)


class Chunks(LibraryTest):
    def test_a_frame_split_over_chunks_comes_out_once_complete(self):
        cases = [
            ("common", common_frame_of(common_body(1, source_word("SPLT"), b"n=%u", u32(12345)))),
            ("soc", soc_frame(text_area(b"n=%u") + u32(12345), word8=soc_name_word("split", 0))),
            ("host", host_trace_text(0, 0, source_word("SPLT"), b"n=%u", u32(12345))),
            ("diag", diag_text_frame(b"n=%u", u32(12345))),
        ]
        for protocol, frame in cases:
            with self.subTest(protocol):
                with portlog.Session() as session:
                    decoder = session.decoder(protocol)
                    got = [decoder.feed(frame[i:i + 1]) for i in range(len(frame))]
                self.assertEqual(got[:-1], [[]] * (len(frame) - 1))
                self.assertEqual([e.text for e in got[-1]], ["n=12345"])

    def test_iter_file_reads_an_open_binary_file_and_accepts_any_buffer(self):
        frame = common_frame_of(common_body(1, source_word("FILE"), b"ok"))
        path = write_temp(self, "c.bin", frame * 3)
        with portlog.Session() as session:
            decoder = session.decoder("common")
            with open(path, "rb") as f:
                from_file = [e.text for e in decoder.iter_file(f, chunk_size=5)]
            from_buffers = [
                e.text for data in (bytearray(frame), memoryview(frame)) for e in decoder.feed(data)
            ]
        self.assertEqual(from_file, ["ok"] * 3)
        self.assertEqual(from_buffers, ["ok"] * 2)


if __name__ == "__main__":
    unittest.main()
