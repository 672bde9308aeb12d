"""The stateless exports as plain functions: formatters, builders,
compression and checks, byte for byte."""

import lzma
import random
import unittest

from support import (
    LibraryTest,
    crc16_arc,
    diag_star,
    host_event,
    portlog,
    run_tool,
    soc_frame,
    u16,
    u32,
    write_temp,
)


def host_escaped(packet: bytes) -> bytes:
    out = bytearray()
    for b in packet:
        out += bytes([0x5C, b ^ 0xFF]) if b in (0x11, 0x13, 0x5C) else bytes([b])
    return bytes(out)


class Formatters(unittest.TestCase):
    def test_renders_each_variant(self):
        cases = [
            ("common: integer and counted string", portlog.format_common, "x=%d s=%s",
             u32(5) + u32(2) + b"hi\0\0", {}, "x=5 s=hi"),
            ("common: bytes past the block read as 0", portlog.format_common, "%u %u", u32(9), {}, "9 0"),
            ("soc: trailing CR LF removed", portlog.format_soc, "a %s\r\n", b"ab\0\0", {}, "a ab"),
            ("soc: unaligned string offset", portlog.format_soc, "%s %d", b"ab\0" + u32(7) + b"\0",
             {"aligned": False}, "ab 7"),
            ("soc: aligned string offset", portlog.format_soc, "%s %d", b"ab\0" + u32(7) + b"\0",
             {"aligned": True}, "ab 0"),
            ("diag: a dump", portlog.format_diag, "%*s", diag_star(0xCAFE, b"xyz"), {},
             "dump (0x0000cafe/3) 78 79 7A "),
            ("diag: format as bytes, Latin-1 both ways", portlog.format_diag, b"\xe9=%c", u32(0xFC), {},
             "\xe9=\xfc"),
            ("empty format", portlog.format_common, "", b"", {}, ""),
        ]
        for name, function, fmt, args, options, want in cases:
            with self.subTest(name):
                self.assertEqual(function(fmt, args, **options), want)

    def test_a_text_longer_than_the_area_stops_at_its_capacity(self):
        # Each conversion renders at most 127 characters.
        fmt = "%0127d" * 3000
        got = portlog.format_common(fmt, b"")
        self.assertEqual(len(got), portlog.constants.TEXT_CAPACITY)
        self.assertEqual(set(got), {"0"})

    def test_refuses_what_the_library_cannot_take(self):
        cases = [
            (TypeError, lambda: portlog.format_common(5, b"")),
            (TypeError, lambda: portlog.format_diag("%s", "text")),
            (ValueError, lambda: portlog.format_soc("a\0b", b"")),
            (ValueError, lambda: portlog.format_soc("\u20ac %d", b"")),
        ]
        for error, call in cases:
            with self.subTest(error=error):
                self.assertRaises(error, call)


class SocBuilder(LibraryTest):
    def test_frames_byte_for_byte(self):
        payload = bytes([0xA5, 0x01, 0xA6, 0x7E])
        cases = [
            ("data frame, escaped payload", dict(payload=payload, kind=3, value8=0x11223344, value20=0xBEEF),
             soc_frame(payload, word8=0x11223344 | 4 << 32, kind=3, value20=0xBEEF)),
            ("log line, empty payload", dict(payload=b""), soc_frame(b"")),
            ("no payload: zero bytes and length12", dict(size=5, length12=0xA5A5A5A5, kind=1),
             soc_frame(b"\0" * 5, word8=0xA5A5A5A5 << 32, kind=1)),
            ("memoryview payload", dict(payload=memoryview(b"xyz")), soc_frame(b"xyz", word8=3 << 32)),
        ]
        for name, arguments, want in cases:
            with self.subTest(name):
                self.assertEqual(portlog.make_soc_packet(**arguments), want)

    def test_the_largest_payload_is_built_and_one_more_refused(self):
        largest = portlog.constants.SOC_MAX_BUILD_PAYLOAD
        frame = portlog.make_soc_packet(size=largest)
        self.assertEqual(frame, soc_frame(b"\0" * largest))
        for arguments in (dict(size=largest + 1), dict(payload=bytes(largest + 1))):
            with self.subTest(**{k: len(v) if isinstance(v, bytes) else v for k, v in arguments.items()}):
                with self.assertRaisesRegex(ValueError, "at most 65511 payload bytes"):
                    portlog.make_soc_packet(**arguments)

    def test_refuses_values_outside_their_fields(self):
        cases = [
            (ValueError, dict(value20=0x10000)),
            (ValueError, dict(kind=1 << 32)),
            (ValueError, dict(value8=-1)),
            (TypeError, dict(kind="1")),
            (TypeError, dict(kind=1.0)),
            (TypeError, dict(payload="text")),
            (ValueError, dict(payload=b"ab", size=3)),
            (ValueError, dict(payload=b"ab", length12=9)),
        ]
        for error, arguments in cases:
            with self.subTest(**{k: repr(v) for k, v in arguments.items()}):
                self.assertRaises(error, portlog.make_soc_packet, **arguments)


class HostBuilder(LibraryTest):
    def test_packets_byte_for_byte(self):
        cases = [
            ("0xFD with payload",
             portlog.make_host_fd_packet(b"AB", value4=9),
             host_event(0xFD, bytes([9]) + u16(2) + b"AB")),
            ("0xFD escaped: header and check byte too",
             portlog.make_host_fd_packet(b"\x11A\x5c", value4=0x13, escape=True),
             host_escaped(host_event(0xFD, bytes([0x13]) + u16(3) + b"\x11A\x5c"))),
            ("0xFD with the count alone",
             portlog.make_host_fd_packet(count=0x1234, value4=1),
             host_event(0xFD, bytes([1]) + u16(0x1234))),
            ("0xFE with value10",
             portlog.make_host_fe_packet(3, value5=0x01020304, value10=0x0506),
             bytes.fromhex("ad0009fe0004030201030605fa")),
            ("0xFE without value10",
             portlog.make_host_fe_packet(0xFF, value5=7, value4=2),
             host_event(0xFE, bytes([2]) + u32(7) + bytes([0xFF]))),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got, want)

    def test_the_largest_payload_is_built_and_one_more_refused(self):
        largest = portlog.constants.HOST_MAX_BUILD_PAYLOAD
        packet = portlog.make_host_fd_packet(bytes(largest))
        self.assertEqual(packet, host_event(0xFD, b"\0" + u16(largest) + bytes(largest)))
        self.assertEqual(packet[1:3], b"\xff\xff")
        with self.assertRaisesRegex(ValueError, "at most 65531 payload bytes"):
            portlog.make_host_fd_packet(bytes(largest + 1))

    def test_refuses_values_outside_their_fields(self):
        cases = [
            (ValueError, portlog.make_host_fd_packet, (), dict(value4=256)),
            (ValueError, portlog.make_host_fd_packet, (b"ab",), dict(count=3)),
            (ValueError, portlog.make_host_fd_packet, (), dict(count=0x10000)),
            (TypeError, portlog.make_host_fd_packet, ([1, 2],), {}),
            (ValueError, portlog.make_host_fe_packet, (0,), {}),
            (ValueError, portlog.make_host_fe_packet, (256,), {}),
            (ValueError, portlog.make_host_fe_packet, (1,), dict(value10=0x10000)),
            (ValueError, portlog.make_host_fe_packet, (1,), dict(value5=1 << 32)),
        ]
        for error, function, args, kwargs in cases:
            with self.subTest(function=function.__name__, args=args, **kwargs):
                self.assertRaises(error, function, *args, **kwargs)


class Compression(LibraryTest):
    def test_a_block_compresses_as_the_tool_compresses_it_and_decodes_back(self):
        block = (b"portlog sample %d\r\n" * 500) + bytes(range(256))
        packed = portlog.zip_block(block)
        self.assertEqual(packed[:5], bytes.fromhex("6600300000"))  # 0x66, dictionary 3 << 12
        source = write_temp(self, "block.bin", block)
        done = run_tool("zip", str(source), str(source.with_suffix(".lz")))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(packed, source.with_suffix(".lz").read_bytes())
        decoder = lzma.LZMADecompressor(
            lzma.FORMAT_RAW,
            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 12288, "lc": 3, "lp": 1, "pb": 2}],
        )
        # No end marker: the decoder is stopped by the known length.
        self.assertEqual(decoder.decompress(packed[5:], max_length=len(block)), block)

    def test_what_does_not_compress_gives_none(self):
        cases = [("empty", b""), ("random", random.Random(1).randbytes(4096)), ("one byte", b"x")]
        for name, block in cases:
            with self.subTest(name):
                self.assertIsNone(portlog.zip_block(block))
        self.assertRaises(TypeError, portlog.zip_block, "text")


class Checks(LibraryTest):
    def test_crc16(self):
        long = random.Random(2).randbytes(140000)  # three pieces
        cases = [
            (b"123456789", 0, 0xBB3D),
            (b"123456789", 0xFFFF, 0x4B37),
            (b"", 0x1234, 0x1234),
            (bytearray(b"\x00\xff"), 0, crc16_arc(b"\x00\xff")),
            (long, 0, crc16_arc(long)),
            (long, 0xFFFF, crc16_arc(long, 0xFFFF)),
        ]
        for data, seed, want in cases:
            with self.subTest(length=len(data), seed=seed):
                self.assertEqual(portlog.crc16(data, seed), want)

    def test_crc16_equals_the_tools_over_a_file(self):
        data = random.Random(3).randbytes(70000)
        path = write_temp(self, "dump.bin", data)
        for seed in (0, 0xFFFF):
            done = run_tool("crc16", "--seed", str(seed), str(path))
            self.assertEqual(done.stdout.decode().strip(), f"0x{portlog.crc16(data, seed):04X}")

    def test_crc16_refuses_a_seed_over_16_bits(self):
        self.assertRaises(ValueError, portlog.crc16, b"", 0x10000)
        self.assertRaises(TypeError, portlog.crc16, "abc")

    def test_a_bool_is_no_integer(self):
        cases = [
            ("crc16 seed", lambda: portlog.crc16(b"123456789", seed=True)),
            ("soc kind", lambda: portlog.make_soc_packet(b"", kind=True)),
            ("soc value20", lambda: portlog.make_soc_packet(b"", value20=False)),
            ("soc size", lambda: portlog.make_soc_packet(size=True)),
            ("host value4", lambda: portlog.make_host_fd_packet(b"", value4=True)),
            ("host count", lambda: portlog.make_host_fd_packet(count=True)),
            ("host selector", lambda: portlog.make_host_fe_packet(True)),
            ("trace id", lambda: portlog.TraceTable([(True, "a")])),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, "must be an integer, not bool"):
                    call()
        # Flags stay flags.
        self.assertEqual(portlog.format_soc("%s %d", b"ab\0" + u32(7) + b"\0", aligned=False), "ab 7")
        self.assertEqual(portlog.make_host_fd_packet(b"\x11", escape=True)[:4], b"\xad\x00\x05\xfd")

    def test_diff_and_fast_check_log(self):
        cases = [
            (portlog.diff, (b"abcd", b"abcf"), 1),
            (portlog.diff, (b"\0" * 9, bytearray(b"\1" * 9)), 9),
            (portlog.diff, (b"", b""), 0),
            (portlog.fast_check_log, (b"\x04plain text\x7f",), False),
            (portlog.fast_check_log, (b"text\x03",), True),
            (portlog.fast_check_log, (b"\x80",), True),
            (portlog.fast_check_log, (b"",), False),
        ]
        for function, args, want in cases:
            with self.subTest(function=function.__name__, args=args):
                self.assertEqual(function(*args), want)
        with self.assertRaisesRegex(ValueError, "differ in length: 2 and 3"):
            portlog.diff(b"ab", b"abc")


if __name__ == "__main__":
    unittest.main()
