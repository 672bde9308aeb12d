"""The Session as owner of the library's one state, and misuse that must
raise instead of reaching the library."""

import gc
import io
import mmap
import unittest

from support import (
    LibraryTest,
    common_body,
    common_frame_of,
    diag_trace_frame,
    host_trace_text,
    portlog,
    source_word,
    u32,
    write_temp,
)

from portlog import Session, StateError

FRAME = common_frame_of(common_body(1, source_word("SESS"), b"v=%u", u32(7)))
HOST = host_trace_text(0, 0, source_word("HOST"), b"v=%u", u32(7))


def texts(entries):
    return [e.text for e in entries]


class Lifecycle(LibraryTest):
    def test_opening_loads_the_table_before_the_buffers_and_closing_quits(self):
        with Session(trace_table=[(3, "c"), (1, "a"), (2, "b")]) as session:
            self.assertFalse(session.closed)
        self.assertTrue(session.closed)
        self.assertEqual(self.printed(), b"dll version V1.0.1uis trace id num 3\r\nquit\r\n")

    def test_one_session_at_a_time(self):
        first = Session()
        with self.assertRaisesRegex(StateError, "open already"):
            Session()
        first.close()
        first.close()  # a second close does nothing
        with Session() as second:
            self.assertEqual(texts(second.decoder("common").feed(FRAME)), ["v=7"])
        self.assertEqual(self.printed().count(b"quit\r\n"), 2)

    def test_a_session_dropped_unclosed_is_closed_when_collected(self):
        session = Session()
        self.assertIs(Session.current(), session)
        decoder = session.decoder("common")
        del session
        gc.collect()
        self.assertIs(Session.current(), decoder.session)  # the decoder keeps it
        del decoder
        gc.collect()
        self.assertIsNone(Session.current())
        with Session() as again:
            self.assertEqual(texts(again.decoder("common").feed(FRAME)), ["v=7"])
        self.assertEqual(self.printed().count(b"quit\r\n"), 2)

    def test_a_closed_session_refuses_every_use(self):
        session = Session()
        decoder = session.decoder("common")
        entries = decoder.iter_file(io.BytesIO(FRAME))
        session.close()
        calls = [
            ("feed", lambda: decoder.feed(FRAME)),
            ("iter_file, begun before", lambda: next(entries)),
            ("iter_file", lambda: decoder.iter_file(io.BytesIO(FRAME))),
            ("decoder", lambda: session.decoder("common")),
            ("reset", session.reset),
            ("load_trace_table", lambda: session.load_trace_table([(1, "a")])),
            ("with", lambda: session.__enter__()),
        ]
        for name, call in calls:
            with self.subTest(name):
                with self.assertRaisesRegex(StateError, "closed"):
                    call()

    def test_a_new_decoder_supersedes_the_one_before_and_starts_empty(self):
        with Session() as session:
            first = session.decoder("common")
            self.assertEqual(first.feed(FRAME[:9]), [])
            second = session.decoder("common")
            with self.assertRaisesRegex(StateError, "superseded"):
                first.feed(FRAME[9:])
            # The first half was discarded with the first decoder.
            self.assertEqual(second.feed(FRAME[9:]), [])
            self.assertEqual(texts(second.feed(FRAME)), ["v=7"])

    def test_reset_discards_the_frame_decoders_bytes_and_keeps_the_hosts(self):
        cases = [("common", FRAME, []), ("host", HOST, ["v=7"])]
        for protocol, frame, after_reset in cases:
            with self.subTest(protocol):
                with Session() as session:
                    decoder = session.decoder(protocol)
                    self.assertEqual(decoder.feed(frame[:9]), [])
                    session.reset()
                    self.assertEqual(texts(decoder.feed(frame[9:])), after_reset)
                    # Without a reset the two halves make the entry.
                    self.assertEqual(decoder.feed(frame[:9]), [])
                    self.assertEqual(texts(decoder.feed(frame[9:])), ["v=7"])

    def test_the_trace_table_can_be_replaced(self):
        frame = diag_trace_frame(0x10, u32(5), source=source_word("TRCE"))
        with Session(trace_table=[(0x10, "first %u")]) as session:
            decoder = session.decoder("diag")
            self.assertEqual(texts(decoder.feed(frame)), ["first 5"])
            session.load_trace_table(portlog.TraceTable([(0x10, "second %u")]))
            self.assertEqual(texts(decoder.feed(frame)), ["second 5"])
            session.load_trace_table([])
            self.assertEqual([e.code for e in decoder.feed(frame)], [-2])


class Misuse(LibraryTest):
    def test_wrong_types_raise_before_the_library_is_called(self):
        with Session() as session:
            decoder = session.decoder("host")
            cases = [
                (TypeError, "not str; encode the text first", lambda: decoder.feed("text")),
                (TypeError, "not int", lambda: decoder.feed(5)),
                (TypeError, "not NoneType", lambda: decoder.feed(None)),
                (TypeError, "not list", lambda: decoder.feed([0xAD])),
                (TypeError, "path or a binary file", lambda: decoder.iter_file(5)),
                (TypeError, "not str", lambda: list(decoder.iter_file(io.StringIO("text")))),
                (ValueError, "at least 1", lambda: decoder.iter_file(io.BytesIO(b""), 0)),
                (TypeError, "not float", lambda: decoder.iter_file(io.BytesIO(b""), 1.5)),
                (OverflowError, "chunk_size is 4294967296; one call takes at most 4294967295",
                 lambda: decoder.iter_file(io.BytesIO(b""), 2**32)),
                (TypeError, "chunk_size must be an integer, not bool",
                 lambda: decoder.iter_file(io.BytesIO(b""), True)),
                (TypeError, "load_trace_table needs a table", lambda: session.load_trace_table(None)),
                (ValueError, "unknown protocol 'uis'", lambda: session.decoder("uis")),
                (ValueError, "unknown protocol None", lambda: session.decoder(None)),
                (TypeError, "needs a portlog Session", lambda: portlog.DiagDecoder("session")),
                (TypeError, "is not an .id, text. pair", lambda: session.load_trace_table([5])),
            ]
            for error, message, call in cases:
                with self.subTest(message):
                    with self.assertRaisesRegex(error, message):
                        call()
            # None of it disturbed the decoder.
            self.assertEqual(texts(decoder.feed(HOST)), ["v=7"])
        with self.assertRaisesRegex(TypeError, "not an .id, text. pair"):
            Session(trace_table=[1, 2])
        self.assertIsNone(Session.current())

    def test_a_chunk_too_long_for_a_32_bit_count_raises(self):
        # A sparse file mapped read-only: 4 GiB of address space, no memory.
        path = write_temp(self, "huge.bin", b"")
        with open(path, "r+b") as f:
            f.truncate(1 << 32)
            try:
                huge = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            except (OSError, OverflowError, ValueError) as e:
                self.skipTest(f"cannot map 4 GiB here: {e}")
        self.addCleanup(huge.close)
        view = memoryview(huge)
        self.addCleanup(view.release)
        with Session() as session:
            decoder = session.decoder("diag")
            message = "holds 4294967296 bytes; one call takes at most 4294967295"
            with self.assertRaisesRegex(OverflowError, message):
                decoder.feed(view)
            with self.assertRaisesRegex(OverflowError, "4294967296 bytes"):
                portlog.format_diag("%s", view)
            self.assertEqual(decoder.feed(b""), [])


if __name__ == "__main__":
    unittest.main()
