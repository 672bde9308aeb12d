"""The low layer against include/portlog.h: constants, records, signatures."""

import ctypes
import re
import unittest
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_uint64

from support import HEADER, REPO, native, portlog

from portlog import constants

HEADER_TEXT = HEADER.read_text() + (HEADER.parent / "portlog_legacy.h").read_text()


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


def header_values():
    """The value macros (those without a parameter) as Python values."""
    values = {}
    for name, (parameter, body) in header_defines().items():
        if parameter is None and name not in ("PORTLOG_H", "PORTLOG_API"):
            values[name] = body[1:-1] if body.startswith('"') else evaluate(body, values)
    return values


class Constants(unittest.TestCase):
    def test_every_mirrored_value_equals_the_headers(self):
        defines = header_defines()
        values = header_values()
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
            "PORTLOG_RENDER_SIZE": constants.render_size,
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
    "uint64_t": c_uint64,
    "const portlog_field**": POINTER(POINTER(native.Field)),
    "const portlog_entry*": POINTER(native.Entry),
    "portlog_value*": POINTER(native.Value),
    "portlog_traits*": POINTER(native.Traits),
    "const portlog_render_options*": POINTER(native.RenderOptions),
    "portlog_catalogue_error*": POINTER(native.CatalogueError),
    "const void*": ctypes.c_void_p,
    "portlog_column*": POINTER(native.Column),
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


# Records --------------------------------------------------------------------------

SCALAR_SIZES = {"char": 1, "uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "int32_t": 4, "uint64_t": 8,
                "int64_t": 8, "const char*": ctypes.sizeof(ctypes.c_void_p),
                "const uint8_t*": ctypes.sizeof(ctypes.c_void_p)}
# Pointer fields of every type are one size.
for _name in ("uint8_t*", "uint32_t*", "uint64_t*", "int64_t*"):
    SCALAR_SIZES[_name] = ctypes.sizeof(ctypes.c_void_p)
FIELD = re.compile(r"^\s*((?:const )?\w+\*?) (\w+)(?:\[(\w+)\])?;(?:\s*/\*\s*\[(\d+)\])?", re.M)


def header_records():
    """Every typedef struct with a body: name -> (offset in brackets in the
    comment before it, or 0; fields, each (name, type, count or None, offset
    given in brackets or None)); a union is a field whose type is the list
    of its members. The values structs stand at [32] of a record, and their
    fields' offsets are given in the record."""
    records = {}
    pattern = r"(?:\[(\d+)\][^/]*\*/\n)?^typedef struct (\w+) \{\n(.*?)^\} \2;"
    for m in re.finditer(pattern, HEADER_TEXT, re.M | re.S):
        base, name, body = int(m.group(1) or 0), m.group(2), m.group(3)
        fields = []
        union = re.search(r"^  union \{\n(.*?)^  \} (\w+);\s*/\*\s*\[(\d+)\]", body, re.M | re.S)
        if union:
            members = [(f[1], f[0], f[2] or None, None) for f in FIELD.findall(union.group(1))]
            body = body[: union.start()] + f"  UNION {union.group(2)}; /* [{union.group(3)}] */\n"
        for type_, field, count, offset in FIELD.findall(body):
            fields.append((field, members if type_ == "UNION" else type_, count or None,
                           int(offset) - base if offset else None))
        records[name] = (base, fields)
    return records


def c_layout(records, fields, values, union=False):
    """(size, alignment, [(name, offset, size, nested)]) by the C rules."""
    out, at, largest = [], 0, 1
    for name, type_, count, _ in fields:
        nested = None
        if isinstance(type_, list):
            size, align, nested = c_layout(records, type_, values, union=True)
        elif type_ in SCALAR_SIZES:
            size = align = SCALAR_SIZES[type_]
        else:
            size, align, nested = c_layout(records, records[type_][1], values)
        if count is not None:
            size *= int(count) if count.isdigit() else values[count]
        offset = 0 if union else -(-at // align) * align
        out.append((name, offset, size, nested))
        at = max(at, size) if union else offset + size
        largest = max(largest, align)
    return -(-at // largest) * largest, largest, out


def ctypes_layout(record):
    """The same for a ctypes Structure or Union."""
    out = []
    for name, type_ in record._fields_:
        field = getattr(record, name)
        element = type_
        while issubclass(element, ctypes.Array):
            element = element._type_
        nested = None
        if issubclass(element, (ctypes.Structure, ctypes.Union)):
            nested = ctypes_layout(element)[2]
        out.append((name, field.offset, field.size, nested))
    return ctypes.sizeof(record), ctypes.alignment(record), out


MIRRORS = {
    "SourceTag": native.SourceTag,
    "SocSourceTag": native.SocSourceTag,
    "portlog_trace_entry": native.TraceEntry,
    "portlog_common_values": native.CommonValues,
    "portlog_soc_values": native.SocValues,
    "portlog_host_values": native.HostValues,
    "portlog_diag_values": native.DiagValues,
    "portlog_diagnostic_values": native.DiagnosticValues,
    "portlog_entry": native.Entry,
    "portlog_ledger": native.Ledger,
    "portlog_decode_result": native.DecodeResult,
    "portlog_field": native.Field,
    "portlog_value": native.Value,
    "portlog_traits": native.Traits,
    "portlog_render_options": native.RenderOptions,
    "portlog_catalogue_error": native.CatalogueError,
    "portlog_column": native.Column,
}


class Records(unittest.TestCase):
    def test_every_record_of_the_header_is_mirrored_with_its_layout(self):
        records = header_records()
        values = header_values()
        # A raw record's StampedRecord is read through the schema, as its
        # fields seconds, microseconds, length and data.
        self.assertEqual(set(records), set(MIRRORS) | {"StampedRecord"})
        records.pop("StampedRecord")
        value_structs = {n for n, (base, _) in records.items() if base}
        self.assertEqual(value_structs, {f"portlog_{m}_values" for m in
                                         ("common", "soc", "host", "diag", "diagnostic")})
        self.assertEqual({records[n][0] for n in value_structs}, {native.Entry.v.offset})
        for name, (_, fields) in records.items():
            with self.subTest(name):
                layout = c_layout(records, fields, values)
                # The offsets the header gives in brackets are the C layout's.
                given = {f[0]: f[3] for f in fields if f[3] is not None}
                self.assertEqual({n: o for n, o, *_ in layout[2] if n in given}, given)
                self.assertEqual(ctypes_layout(MIRRORS[name]), layout)
        self.assertEqual(ctypes.sizeof(native.Entry), constants.ENTRY_HEAD_SIZE)
        self.assertEqual(len(records["portlog_entry"][1][-1][1]), 6)  # the union's members


class SmallRecords(unittest.TestCase):
    def test_layouts(self):
        cases = [
            (native.SourceTag, constants.SOURCE_TAG_SIZE, [("name", 0, 4), ("slash", 4, 1), ("level", 5, 1)]),
            (
                native.SocSourceTag,
                constants.SOC_SOURCE_TAG_SIZE,
                [("name", 0, 8), ("length", 8, 1), ("value", 9, 1)],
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
