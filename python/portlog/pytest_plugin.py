"""A pytest plugin for test benches: assertions on what a device logs.

    def test_boot(portlog_source):
        port = portlog_source("tcp:127.0.0.1:5000", protocol="diag", table="fw.csv")
        port.expect(r"boot done", level="I", timeout=10)
        port.expect_sequence([r"rrc connected", {"pattern": r"attach", "tag": "NAS "}])
        port.assert_none(level="E")        # and again at teardown
        port.assert_ledger(rejected=0)     # and again at teardown

Installed with the package (entry point pytest11 "portlog"); from a
checkout, `pytest -p portlog.pytest_plugin`. The fixture `portlog_source`
opens sources as portlog.open_source does (the tool's source names, a
pcapng capture included), each recording what it decodes as a pcapng
capture under the test's tmp_path, which `portlog decode CAPTURE.pcapng`
replays. When a test fails (its call or its teardown checks), its report
gets a section per source with the last entries seen and the capture's
path. Options (ini): portlog_last, how many entries that section shows
(20).
"""

from __future__ import annotations

import json
import os
import re
import time
from collections.abc import Callable, Collection, Iterable, Iterator, Mapping
from pathlib import Path
from typing import Any, Union

import pytest

from .entries import Entry, Level
from .source import Arrival, Source, SourceName, open_source
from .stream import Ledger, Table
from .trace import TraceTable
from ._records import Protocol

__all__ = ["PortWatch", "portlog_source"]

# What a level may be given as: a Level, its letter, or several of them.
Levels = Union[Level, str, Collection[Union[Level, str]], None]
# What an expectation's pattern may be: a regular expression (searched in
# the entry's text) or None (any text).
Pattern = Union[str, "re.Pattern[str]", None]

_WATCHES = pytest.StashKey[list["PortWatch"]]()
# How long teardown waits for the next read, and for reads at the most.
_DRAIN_SECONDS = 0.2
_DRAIN_LIMIT = 2.0


def _levels(level: Levels) -> frozenset[Level] | None:
    if level is None:
        return None
    given = [level] if isinstance(level, (Level, str)) else list(level)
    out = set()
    for one in given:
        if isinstance(one, Level):
            out.add(one)
        elif one in Level.__members__:
            out.add(Level[one])
        else:
            raise ValueError(f"unknown level {one!r} (V, D, I, W, E or N)")
    return frozenset(out)


class _Match:
    """What an expectation looks for: a pattern searched in the entry's
    text, its level (one of those given), its tag (the whole SourceTag or
    its source name)."""

    def __init__(self, pattern: Pattern = None, level: Levels = None, tag: str | None = None):
        self.pattern = re.compile(pattern) if isinstance(pattern, str) else pattern
        self.levels = _levels(level)
        self.tag = tag

    def __call__(self, entry: Entry) -> bool:
        if self.levels is not None and getattr(entry, "level", None) not in self.levels:
            return False
        if self.tag is not None and self.tag not in (getattr(entry, "tag", None),
                                                     getattr(entry, "source", None)):
            return False
        if self.pattern is not None:
            text = getattr(entry, "text", None)
            return isinstance(text, str) and self.pattern.search(text) is not None
        return True

    def __str__(self) -> str:
        parts = [] if self.pattern is None else [f"text ~ {self.pattern.pattern!r}"]
        if self.levels is not None:
            parts.append("level " + " or ".join(sorted(str(v) for v in self.levels)))
        if self.tag is not None:
            parts.append(f"tag {self.tag!r}")
        return ", ".join(parts) or "any entry"


def _line(arrival: Arrival) -> str:
    """An entry as the report shows it: its receive time, its JSON object."""
    when = "-" if arrival.received is None else arrival.received.isoformat()
    return f"{when} {json.dumps(arrival.entry.to_dict())}"


class PortWatch:
    """One source of a test (see portlog_source): every entry decoded
    during the test is kept in `seen`; expect() takes them in order."""

    def __init__(self, source: Source, last: int) -> None:
        self.source = source
        self.seen: list[Arrival] = []
        self._next = 0  # the first entry that expect() has not passed over
        self._last = last
        self._checks: list[Callable[[], str | None]] = []

    @property
    def name(self) -> str:
        return self.source.name

    @property
    def capture(self) -> str | None:
        """The path of the pcapng capture of this source."""
        return self.source.capture_path

    @property
    def ledger(self) -> Ledger:
        """The byte ledger of what has been decoded so far."""
        return self.source.ledger

    def _take(self, timeout: float | None) -> bool:
        """Decodes what has arrived, waiting up to `timeout` seconds for
        the first read; whether any entry came."""
        got = self.source.read(timeout=timeout)
        self.seen += got
        return bool(got)

    def _find(self, match: _Match, deadline: float) -> Entry:
        while True:
            for at in range(self._next, len(self.seen)):
                if match(self.seen[at].entry):
                    self._next = at + 1
                    return self.seen[at].entry
            self._next = len(self.seen)
            left = deadline - time.monotonic()
            if self.source.ended or left <= 0:
                why = "before the input ended" if self.source.ended else "in time"
                pytest.fail(f"{self.name}: no entry of {match} came {why}; "
                            f"{self._recent()}", pytrace=False)
            self._take(left)

    def expect(self, pattern: Pattern = None, level: Levels = None, tag: str | None = None,
               timeout: float = 5.0) -> Entry:
        """The first entry after those already passed over whose text
        matches `pattern` (re.search), of `level` (a letter, a Level, or
        several), whose tag is `tag` (the whole SourceTag, "MAIN/I", or its
        source name, "MAIN"), waiting up to `timeout` seconds; fails the
        test with the last entries seen when none comes."""
        return self._find(_Match(pattern, level, tag), time.monotonic() + timeout)

    def expect_sequence(self, expectations: Iterable[Pattern | Mapping[str, Any]],
                        timeout: float = 5.0) -> list[Entry]:
        """Entries that match the expectations in their order (each a
        pattern, or a dict of expect()'s pattern, level and tag), all
        within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        out = []
        for one in expectations:
            match = _Match(**one) if isinstance(one, Mapping) else _Match(one)
            out.append(self._find(match, deadline))
        return out

    def assert_none(self, pattern: Pattern = None, level: Levels = "E",
                    tag: str | None = None) -> None:
        """No entry of the test matches (by default: none of level E),
        neither among those decoded so far nor, checked at teardown, among
        all that arrived during the test."""
        match = _Match(pattern, level, tag)

        def check() -> str | None:
            found = next((a for a in self.seen if match(a.entry)), None)
            return None if found is None else f"{self.name}: an entry of {match}: {_line(found)}"

        self._check(check)

    def assert_ledger(self, **most: int | Mapping[str, int]) -> None:
        """The ledger's counts are at most those given, now and at teardown:
        rejected=0, dropped=0, pending=0, or a count by name, drops={"lost-end": 0},
        diagnostics={"loss": 0} (see portlog.Ledger)."""
        unknown = [key for key in most if key not in Ledger.__dataclass_fields__]
        if unknown:
            raise TypeError(f"the ledger has no {', '.join(unknown)}")

        def check() -> str | None:
            ledger = self.ledger.to_dict()
            over = []
            for key, limit in most.items():
                if isinstance(limit, Mapping):
                    over += [f"{key}[{name!r}] is {ledger[key].get(name, 0)}, at most {n} expected"
                             for name, n in limit.items() if ledger[key].get(name, 0) > n]
                elif ledger[key] > limit:
                    over.append(f"{key} is {ledger[key]}, at most {limit} expected")
            return f"{self.name}: the ledger: {'; '.join(over)}" if over else None

        self._check(check)

    def _check(self, check: Callable[[], str | None]) -> None:
        self._checks.append(check)
        failed = check()
        if failed is not None:
            pytest.fail(f"{failed}\n{self._recent()}", pytrace=False)

    def _recent(self) -> str:
        shown = self.seen[-self._last:]
        lines = "\n".join(_line(a) for a in shown)
        return f"the last {len(shown)} of {len(self.seen)} entries:\n{lines}"

    def _finish(self) -> list[str]:
        """At teardown: decodes what has arrived, closes the source, and
        runs the checks; their failures."""
        try:
            # What has arrived, and what comes in a moment: a port that
            # goes on talking is not waited for.
            deadline = time.monotonic() + _DRAIN_LIMIT
            while self._take(_DRAIN_SECONDS) and time.monotonic() < deadline:
                pass
        finally:
            self.source.close()
        return [failed for failed in (check() for check in self._checks) if failed is not None]

    def report(self) -> str:
        """The report section: the last entries and the capture."""
        return f"{self._recent()}\ncapture: {self.capture}"


def _table(table: Table | str | os.PathLike[str]) -> Table:
    if isinstance(table, (str, os.PathLike)):
        return TraceTable.from_csv(table)
    return table


@pytest.fixture
def portlog_source(request: pytest.FixtureRequest,
                   tmp_path: Path) -> Iterator[Callable[..., PortWatch]]:
    """A factory: portlog_source(SOURCE, protocol=None, table=None, *,
    diagnostics=False) opens a source as portlog.open_source does (`table`
    may also be a catalogue's path) and returns its PortWatch. Every source
    is closed, and the checks registered on it run again over all it
    decoded, at teardown."""
    watches: list[PortWatch] = []
    request.node.stash[_WATCHES] = watches
    last = int(request.config.getini("portlog_last"))

    def open_watch(source: SourceName, protocol: Protocol | None = None,
                   table: Table | str | os.PathLike[str] = None, *,
                   diagnostics: bool = False) -> PortWatch:
        capture = tmp_path / f"portlog-{len(watches) + 1}.pcapng"
        opened = open_source(source, protocol, _table(table), diagnostics=diagnostics,
                             capture=capture)
        watch = PortWatch(opened, last)
        watches.append(watch)
        return watch

    yield open_watch
    failures = []
    for watch in watches:
        failures += watch._finish()
    if failures:
        pytest.fail("\n".join(failures), pytrace=False)


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addini("portlog_last", "how many of a source's last entries a failed test's report "
                  "shows", default="20")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[Any]:
    outcome: Any = yield
    report: pytest.TestReport = outcome.get_result()
    if report.failed:
        for watch in item.stash.get(_WATCHES, []):
            report.sections.append((f"portlog {watch.name}", watch.report()))
