"""The low layer against include/portlog.h: constants, records, signatures."""

import ctypes
import re
import unittest
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_uint64

from support import HEADER, REPO, native, portlog

from portlog import constants

HEADER_TEXT = HEADER.read_text()


def header_defines():
    """PORTLOG_* macros: name -> (parameter or None, body)."""
    out = {}
    for m in re.finditer(r"^#define (PORTLOG_\w+)(\((\w+)\))? (.+)$", HEADER_TEXT, re.M):
        out[m.group(1)] = (m.group(3), m.group(4).split("/*")[0].strip())
    return out


def evaluate(body, names, parameter=None, argument=None):
    """A macro body as a Python value: u suffixes and uint64_t casts dropped,
    other PORTLOG_ macros substituted."""
    expression = re.sub(r"\(uint64_t\)", "", body)
    expression = re.sub(r"\b(0x[0-9A-Fa-f]+|\d+)u\b", r"\1", expression)
    if parameter is not None:
        expression = re.sub(rf"\b{parameter}\b", str(argument), expression)
    expression = re.sub(r"\bPORTLOG_\w+\b", lambda m: str(names[m.group(0)]), expression)
    if not re.fullmatch(r"[0-9a-fA-FxX()+*\- ]+", expression):
        raise AssertionError(f"cannot evaluate {body!r}")
    return eval(expression)  # digits, operators and parentheses only


class Constants(unittest.TestCase):
    def test_every_mirrored_value_equals_the_headers(self):
        defines = header_defines()
        values = {}
        for name, (parameter, body) in defines.items():
            if parameter is None and name not in ("PORTLOG_H", "PORTLOG_API"):
                values[name] = evaluate(body, values)
        mirrored = {n: v for n, v in vars(constants).items() if n.isupper() and n != "MAX_COUNT"}
        self.assertEqual(
            {f"PORTLOG_{n}": v for n, v in mirrored.items()},
            values,
            "constants.py must mirror every value macro of the header, and only those",
        )
        functions = {
            "PORTLOG_SOC_PACKET_CAPACITY": constants.soc_packet_capacity,
            "PORTLOG_HOST_PACKET_CAPACITY": constants.host_packet_capacity,
            "PORTLOG_ZIP_OUTPUT_SIZE": constants.zip_output_size,
        }
        self.assertEqual(
            set(functions), {n for n, (p, _) in defines.items() if p is not None}
        )
        for name, function in functions.items():
            parameter, body = defines[name]
            for n in (0, 1, 3, 65511, 65531, 1 << 30):
                self.assertEqual(function(n), evaluate(body, values, parameter, n), f"{name}({n})")


# C types of the header -> ctypes.
C_TYPES = {
    "void": None,
    "uint32_t": c_uint32,
    "int32_t": c_int32,
    "uintptr_t": native.c_uintptr,
    "const char*": c_char_p,
    "char*": POINTER(c_char),
    "const uint8_t*": POINTER(c_uint8),
    "uint8_t*": POINTER(c_uint8),
    "uint16_t*": POINTER(c_uint16),
    "uint32_t*": POINTER(c_uint32),
    "uint64_t*": POINTER(c_uint64),
    "SourceTag*": POINTER(native.SourceTag),
    "SocSourceTag*": POINTER(native.SocSourceTag),
    "void*": ctypes.c_void_p,
    "const char**": POINTER(POINTER(c_char)),
    "portlog_table*": native.c_table_p,
    "const portlog_table*": native.c_table_p,
    "portlog_table**": POINTER(native.c_table_p),
    "const portlog_trace_entry*": POINTER(native.TraceEntry),
    "portlog_stream*": native.c_stream_p,
    "const portlog_stream*": native.c_stream_p,
    "portlog_stream**": POINTER(native.c_stream_p),
    "portlog_decode_result*": POINTER(native.DecodeResult),
    "portlog_ledger*": POINTER(native.Ledger),
}


def header_prototypes():
    """name -> (result type, [parameter types]) of every PORTLOG_API function."""
    out = {}
    pattern = r"^PORTLOG_API ([\w ]+?\*?)\s*(\w+)\(([^)]*)\);"
    for m in re.finditer(pattern, HEADER_TEXT, re.M):
        result, name, parameters = m.group(1).strip(), m.group(2), m.group(3)
        types = []
        if parameters.strip() != "void":
            for p in parameters.split(","):
                p = " ".join(p.split())
                types.append(re.match(r"(.+?\*?)\s*\w+$", p).group(1).replace(" *", "*"))
        out[name] = (result, types)
    return out


class Exports(unittest.TestCase):
    def test_the_header_declares_the_exports_of_the_binaries(self):
        exported = (REPO / "tests" / "exports" / "exports.txt").read_text().split()
        self.assertEqual(sorted(header_prototypes()), sorted(exported))
        self.assertEqual(len([n for n in exported if not n.startswith("portlog_")]), 18)
        self.assertEqual(sorted(native.SIGNATURES), sorted(exported))

    def test_each_export_is_declared_with_the_headers_types(self):
        lib = native.library()
        for name, (result, parameters) in header_prototypes().items():
            with self.subTest(name):
                function = getattr(lib, name)
                self.assertIs(function.restype, C_TYPES[result])
                self.assertEqual(function.argtypes, [C_TYPES[p] for p in parameters])
                # SIGNATURES is what load() declares: the same in both places.
                self.assertEqual(native.SIGNATURES[name], (C_TYPES[result], [C_TYPES[p] for p in parameters]))

    def test_pointer_sized_and_32_bit_scalars(self):
        self.assertEqual(ctypes.sizeof(native.c_uintptr), ctypes.sizeof(ctypes.c_void_p))
        self.assertEqual(native.SIGNATURES["pyMakeHostPacket"][1][0], native.c_uintptr)


class Records(unittest.TestCase):
    def test_layouts(self):
        cases = [
            (native.SourceTag, constants.SOURCE_TAG_SIZE, [("name", 0, 4), ("slash", 4, 1), ("level", 5, 1)]),
            (
                native.SocSourceTag,
                constants.SOC_SOURCE_TAG_SIZE,
                [("name", 0, 8), ("length", 8, 1), ("value", 9, 1)],
            ),
            (
                native.StampedRecord,
                constants.STAMPED_RECORD_HEAD_SIZE,
                [("seconds", 0, 4), ("microseconds", 4, 4), ("length", 8, 4), ("length2", 12, 4)],
            ),
        ]
        for record, size, fields in cases:
            with self.subTest(record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)
                self.assertEqual(
                    [(n, getattr(record, n).offset, getattr(record, n).size) for n, *_ in fields],
                    fields,
                )


if __name__ == "__main__":
    unittest.main()
