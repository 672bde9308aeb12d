"""The one record layer: entries are the library's records, field for field.
Their objects are the tool's jsonl, the classes declare what the schema
lists, and entries behave as immutable values."""

import pickle
import unittest
from operator import itemgetter

from support import PROTOCOLS, SAMPLES, catalogue, ordered, portlog, tool_objects

from portlog import CommonLog, Diagnostic, Stream, TraceTable
from portlog._schema import attribute_of, layouts


class Objects(unittest.TestCase):
    def test_every_record_of_the_samples_is_the_tools_jsonl_object(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol):
                capture, db = SAMPLES / f"{protocol}.bin", catalogue(protocol)
                table = TraceTable.from_csv(db) if db else None
                with Stream(protocol, table) as stream:
                    entries = list(stream.iter_file(capture, diagnostics=True))
                want = tool_objects(protocol, capture, db)
                self.assertEqual(ordered(e.to_dict(stamps=False) for e in entries), ordered(want))
                self.assertGreater(len(want), 300)
                self.assertIn("diagnostic", {o["kind"] for o in want})


class Classes(unittest.TestCase):
    def test_each_class_declares_the_fields_of_its_records(self):
        seen = set()
        for (protocol, kind), layout in layouts().items():
            cls = layout.cls
            with self.subTest(protocol=protocol, kind=kind, cls=cls.__name__):
                # A kind the package knows: none of its classes is made up.
                self.assertEqual(cls.__module__, "portlog.entries")
                declared, by_hand = set(), set()
                for c in cls.__mro__:
                    for name, hint in vars(c).get("__annotations__", {}).items():
                        if not str(hint).startswith("ClassVar"):
                            declared.add(name)
                    by_hand |= {n for n, v in vars(c).items()
                                if isinstance(v, property) and not isinstance(v.fget, itemgetter)}
                fields = {f.attribute for f in layout.fields}
                self.assertLessEqual(fields, declared)
                self.assertLessEqual(declared - fields, by_hand)
                self.assertEqual(cls._attributes, tuple(f.attribute for f in layout.fields))
                seen.add(cls)
        self.assertEqual(seen, set(portlog.entries.CLASSES.values()) | {Diagnostic, portlog.Link})

    def test_attributes_of_keys(self):
        cases = [("offset", "offset"), ("wireLength", "wire_length"), ("traceId", "trace_id"),
                 ("value0", "value0"), ("ffValue", "ff_value"), ("notDiag", "not_diag"),
                 ("class", "class_")]
        self.assertEqual([attribute_of(key) for key, _ in cases], [a for _, a in cases])

    def test_only_raw_records_have_stamps(self):
        stamped = {(p, k): l.cls._stamps for (p, k), l in layouts().items() if l.cls._stamps}
        self.assertEqual(set(stamped.values()), {("seconds", "microseconds")})
        self.assertEqual({l.cls for l in map(layouts().get, stamped)},
                         {portlog.HostRaw, portlog.DiagRaw})


class Values(unittest.TestCase):
    def entry(self, **changes):
        return CommonLog(**{"result": 3, "lead": b"\1" + bytes(7), "tag": "ABCD/W", "text": "t",
                            "offset": 5, "wire_length": 18, **changes})

    def test_equal_by_class_and_values_and_pickled_whole(self):
        entry = self.entry()
        self.assertEqual(entry, self.entry())
        self.assertEqual(hash(entry), hash(self.entry()))
        self.assertNotEqual(entry, self.entry(text="u"))
        self.assertNotEqual(entry, tuple(entry))
        self.assertEqual(pickle.loads(pickle.dumps(entry)), entry)
        self.assertEqual(entry.replace(text="u"), self.entry(text="u"))
        self.assertEqual(repr(entry), "CommonLog(offset=5, wire_length=18, result=3, "
                                      "lead=b'\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00', "
                                      "tag='ABCD/W', text='t')")
        self.assertEqual((entry.level, entry.source, entry.lead_value),
                         (portlog.Level.W, "ABCD", 1))
        with self.assertRaises(AttributeError):
            entry.text = "u"  # type: ignore[misc]

    def test_made_by_hand_with_every_field(self):
        self.assertEqual(CommonLog(result=1, lead=bytes(8), tag="a", text="").offset, None)
        with self.assertRaisesRegex(TypeError, r"missing \['text'\], unknown \['txt'\]"):
            CommonLog(result=1, lead=bytes(8), tag="a", txt="")

    def test_levels_are_ordered_by_severity(self):
        Level = portlog.Level
        self.assertEqual(sorted(Level, reverse=True), [Level.N, Level.E, Level.W, Level.I,
                                                       Level.D, Level.V])
        self.assertTrue(self.entry(tag="ABCD/E").level >= Level.W)
        self.assertFalse(self.entry(tag="ABCD/I").level >= Level.W)
        self.assertEqual(str(Level.W), "W")


if __name__ == "__main__":
    unittest.main()
