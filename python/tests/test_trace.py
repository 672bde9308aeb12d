"""The trace table: from (id, text) pairs, and from the tool's CSV catalogue
with the tool's rules and messages."""

import unittest

from support import portlog, run_tool, write_temp

from portlog import CatalogueError, TraceEntry, TraceTable

LONGEST = 1023

GOOD = [
    ("header, decimal and hex ids, unsigned order",
     b'id,text\n0x80000000,"high"\n2147483647,"low"\n0,zero\n',
     [(0, "zero"), (0x7FFFFFFF, "low"), (0x80000000, "high")]),
    ("no header, byte-order mark, CR LF, empty lines",
     b"\xef\xbb\xbf2,b\r\n\r\n\n1,a\r\n", [(1, "a"), (2, "b")]),
    ("quoted: doubled quote, comma, line break kept",
     b'1,"say ""hi"", x"\n2,"two\r\nlines"\n', [(1, 'say "hi", x'), (2, "two\r\nlines")]),
    ("escapes in quoted and unquoted texts",
     b'1,"a\\r\\n\\tb\\\\c"\n2,d\\ne\n', [(1, "a\r\n\tb\\c"), (2, "d\ne")]),
    ("spaces around the id; the text as it stands", b" 0X1f\t,  padded  \n", [(0x1F, "  padded  ")]),
    ("quoted id, empty text, no line end at the end",
     b'"5",""\n0xFFFFFFFF,x', [(5, ""), (0xFFFFFFFF, "x")]),
    ("an id twice with the same text counts once", b"7,a\n3,b\n7,a\n", [(3, "b"), (7, "a")]),
    ("the longest text; escapes count as one byte",
     b"1," + b"x" * LONGEST + b'\n2,"' + b"y" * (LONGEST - 2) + b'\\r\\n"\n',
     [(1, "x" * LONGEST), (2, "y" * (LONGEST - 2) + "\r\n")]),
    ("bytes above 0x7F as Latin-1", b"9,caf\xe9 %d\n", [(9, "caf\xe9 %d")]),
    ("header only", b"id,text\r\n", []),
    ("empty file", b"", []),
    ("the header in any letter case", b"ID,Text\n1,a\n", [(1, "a")]),
    ("lines of only blanks are skipped", b"id,text\n \t\n1,a\n   \r\n2,b\n\t", [(1, "a"), (2, "b")]),
    ("blanks before a quote and after the closing one",
     b'id,text\n "3" , \t"x, y"  \n4,"z"\t\r\n', [(3, "x, y"), (4, "z")]),
]

ID_ERROR = " is not a decimal or 0x-hex number of 32 bits"
BAD = [
    ("three fields", b"1,a,b\n",
     "cat.csv:1: expected 2 fields (id,text), found 3; quote a text that holds a comma"),
    ("one field, after a header", b"id,text\n1,a\n2\n", "cat.csv:3: expected 2 fields (id,text), found 1"),
    ("id above 32 bits", b"4294967296,a\n", 'cat.csv:1: id "4294967296"' + ID_ERROR),
    ("hex id above 32 bits", b"1,a\n0x100000000,a\n", 'cat.csv:2: id "0x100000000"' + ID_ERROR),
    ("negative id", b"-1,a\n", 'cat.csv:1: id "-1"' + ID_ERROR),
    ("empty id", b",a\n", 'cat.csv:1: id ""' + ID_ERROR),
    ("digits and junk", b"12x,a\n", 'cat.csv:1: id "12x"' + ID_ERROR),
    ("digit separator", b"1_0,a\n", 'cat.csv:1: id "1_0"' + ID_ERROR),
    ("bare 0x", b"0x,a\n", 'cat.csv:1: id "0x"' + ID_ERROR),
    ("a header line that is not the first is data", b"1,a\nid,text\n", 'cat.csv:2: id "id"' + ID_ERROR),
    ("unknown escape", b'1,"a\\qb"\n',
     "cat.csv:1: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)"),
    ("lone backslash at the end", b"1,a\\\n", "cat.csv:1: the text ends in a lone backslash (\\\\ for one)"),
    ("NUL byte", b'1,"a\0b"\n', "cat.csv:1: the text holds a NUL byte"),
    ("text one byte too long", b"1," + b"x" * (LONGEST + 1) + b"\n",
     "cat.csv:1: the text is 1024 bytes long; the table keeps at most 1023"),
    ("too long once escapes are replaced", b'1,"' + b"x" * (LONGEST - 1) + b'\\n\\n"\n',
     "cat.csv:1: the text is 1024 bytes long; the table keeps at most 1023"),
    ("unclosed quote, where it opened", b'1,a\n2,"open\nmore\n',
     "cat.csv:2: a quoted field opened here is not closed"),
    ("characters after a closing quote", b'1,"a"b\n', "cat.csv:1: characters after a closing quote"),
    ("quote inside an unquoted field", b'1,a"b\n',
     "cat.csv:1: a quote inside an unquoted field (quote the whole field)"),
    ("carriage return alone", b"1,a\rb\n", "cat.csv:1: a carriage return inside an unquoted field"),
    ("line breaks inside quotes count", b'1,"a\nb"\n2,x,y\n',
     "cat.csv:3: expected 2 fields (id,text), found 3; quote a text that holds a comma"),
    ("an id twice with different texts", b"5,a\n9,c\n0x5,b\n",
     "cat.csv:3: id 0x00000005 is on line 1 already, with another text"),
    ("an id thrice: the line named is the one sorted before", b"5,a\n5,a\n5,b\n",
     "cat.csv:3: id 0x00000005 is on line 2 already, with another text"),
]


class Catalogue(unittest.TestCase):
    def test_reads_entries_and_sorts_them_by_unsigned_id(self):
        for name, csv, want in GOOD:
            with self.subTest(name):
                table = TraceTable.parse_csv(csv, "cat.csv")
                self.assertEqual(list(table), [TraceEntry(*e) for e in want])
                self.assertEqual(len(table), len(want))

    def test_refuses_a_bad_catalogue_with_its_line(self):
        for name, csv, message in BAD:
            with self.subTest(name):
                with self.assertRaises(CatalogueError) as caught:
                    TraceTable.parse_csv(csv, "cat.csv")
                self.assertEqual(str(caught.exception), message)

    def test_messages_are_the_tools_for_the_same_file(self):
        empty = write_temp(self, "empty.bin", b"")
        for name, csv, message in BAD + [("missing file", None, None)]:
            with self.subTest(name):
                path = write_temp(self, "cat.csv", csv) if csv is not None else empty.parent / "none.csv"
                with self.assertRaises(CatalogueError) as caught:
                    TraceTable.from_csv(path)
                done = run_tool("decode", "--protocol", "diag", "--trace-db", str(path), str(empty))
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode("latin-1"), f"portlog: {caught.exception}\n")
                if message is not None:
                    self.assertEqual(str(caught.exception), message.replace("cat.csv", str(path), 1))

    def test_the_sample_catalogues_load(self):
        from support import SAMPLES

        table = TraceTable.from_csv(SAMPLES / "host.csv")
        ids = [e.id for e in table]
        self.assertEqual(ids, sorted(set(ids)))
        self.assertIn(portlog.constants.RAW_RECORD_ID, ids)


class Pairs(unittest.TestCase):
    def test_as_a_catalogue_that_reads_back_as_the_same_entries(self):
        table = TraceTable([(0xFFFFFFFF, 'say "hi", then \\n\r\n\tdone'), (7, "\xe9%d,%s"),
                            (0, "")])
        csv = table.to_csv()
        self.assertEqual(csv, b'id,text\n0x00000000,""\n0x00000007,"\xe9%d,%s"\n'
                              b'0xFFFFFFFF,"say ""hi"", then \\\\n\\r\\n\\tdone"\n')
        self.assertEqual(TraceTable.parse_csv(csv), table)
        # A table read from a catalogue gives that catalogue back, as read.
        read = TraceTable.parse_csv(b"1 , plain\r\n", "cat.csv")
        self.assertEqual((read.to_csv(), read.source_name), (b"1 , plain\r\n", "cat.csv"))

    def test_sorted_each_id_once(self):
        table = TraceTable([(0x80000000, "high"), (5, b"bytes \xe9"), (0x7FFFFFFF, "low"), (5, "bytes \xe9")])
        self.assertEqual(
            list(table),
            [TraceEntry(5, "bytes \xe9"), TraceEntry(0x7FFFFFFF, "low"), TraceEntry(0x80000000, "high")],
        )
        self.assertEqual(table, TraceTable.parse_csv(b'0x80000000,high\n5,bytes \xe9\n2147483647,low\n'))

    def test_refuses_entries_the_table_cannot_keep(self):
        cases = [
            (ValueError, [(1, "a"), (2, "b"), (1, "c")], "trace entry 2: id 0x00000001 is entry 0 already"),
            (ValueError, [(1 << 32, "a")], "trace entry 0: the id must be from 0 to 0xffffffff"),
            (ValueError, [(-1, "a")], "trace entry 0: the id must be from 0"),
            (TypeError, [("1", "a")], "trace entry 0: the id must be an integer, not str"),
            (TypeError, [(1, 2)], "trace entry 0: the text must be str or bytes, not int"),
            (ValueError, [(1, "a\0b")], "trace entry 0: the text holds a NUL byte"),
            (ValueError, [(1, "\u20ac")], "not Latin-1"),
            (ValueError, [(1, "x" * (LONGEST + 1))], "1024 bytes long; the table keeps at most 1023"),
            (TypeError, [(1, "a", 2)], "trace entry 0 is not an .id, text. pair"),
            (TypeError, [7], "trace entry 0 is not an .id, text. pair"),
        ]
        for error, pairs, message in cases:
            with self.subTest(pairs=repr(pairs)[:40]):
                with self.assertRaisesRegex(error, message):
                    TraceTable(pairs)
        self.assertEqual(list(TraceTable([(1, "x" * LONGEST)])), [TraceEntry(1, "x" * LONGEST)])


if __name__ == "__main__":
    unittest.main()
