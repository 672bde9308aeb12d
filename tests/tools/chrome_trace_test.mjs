// decode --format chrome-trace against the Trace Event Format's rules: one
// JSON array of events, metadata naming each process (input) and thread
// (source), instant events carrying decode's JSON objects, counters per
// second from the ledger, timestamps in microseconds; and loadable when cut
// after any line, by the viewers' rule for a cut-off array.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { WORK, decoded, portlog, sample } from '../../report/test/helpers.mjs';

const catalogue = sample('diag.csv');
const PHASES = new Set(['M', 'i', 'C']);

function trace(...args) {
  const before = Date.now() * 1000;
  const r = portlog('decode', '--format', 'chrome-trace', ...args);
  assert.equal(r.status, 0, r.stderr);
  return { text: r.stdout, events: JSON.parse(r.stdout), before, after: Date.now() * 1000 };
}

// What a trace viewer does with a file that does not end in "]".
function repaired(text) {
  let t = text.trim();
  if (t[0] === '[') {
    t = t.replace(/\s*,\s*$/, '');
    if (t[t.length - 1] !== ']') t += ']';
  }
  return t;
}

// The checks every trace passes; its processes by pid.
function wellFormed(t, names) {
  const processes = new Map(), threads = new Map();
  for (const e of t.events) {
    assert.ok(PHASES.has(e.ph), `phase ${e.ph}`);
    assert.ok(Number.isInteger(e.pid) && Number.isInteger(e.tid), JSON.stringify(e));
    if (e.ph === 'M') {
      assert.ok(['process_name', 'thread_name'].includes(e.name), e.name);
      const map = e.name === 'process_name' ? processes : threads;
      const key = e.name === 'process_name' ? e.pid : `${e.pid}/${e.tid}`;
      assert.ok(!map.has(key), `named twice: ${key}`);
      map.set(key, e.args.name);
      continue;
    }
    // Microseconds since 1970: within the run, not milliseconds or nanoseconds.
    assert.ok(Number.isInteger(e.ts), JSON.stringify(e));
    assert.ok(e.ts >= t.before - 2e6 && e.ts <= t.after + 2e6, `ts ${e.ts}`);
    assert.ok(processes.has(e.pid), `process ${e.pid} used before its name`);
    if (e.ph === 'i') {
      assert.equal(e.s, 't');
      assert.ok(threads.has(`${e.pid}/${e.tid}`), `thread ${e.pid}/${e.tid} used before its name`);
    } else {
      assert.equal(e.tid, 0);
      for (const v of Object.values(e.args)) assert.ok(Number.isInteger(v) && v >= 0);
    }
  }
  assert.deepEqual([...processes.entries()].sort((a, b) => a[0] - b[0]), names.map((n, k) => [k + 1, n]));
  return threads;
}

// What a summary line says: bytes read, entries, and bytes dropped by reason.
function ledgerOf(summary) {
  const [, fed, entries] = summary.match(/^read (\d+) bytes: (\d+) entries/).map(Number);
  const drops = {};
  const group = summary.match(/bytes dropped \(([^)]*)\)/);
  for (const item of group ? group[1].split(', ') : []) {
    const [, reason, bytes] = item.match(/^(\S+) x\d+ (\d+) bytes$/);
    drops[reason] = Number(bytes);
  }
  return { fed, entries, drops };
}

// The counter sums agree with the ledger.
function countsAgree(sums, summary, rejects) {
  const l = ledgerOf(summary);
  assert.equal(sums['bytes.bytes'], l.fed);
  assert.equal(sums['entries.entries'], l.entries);
  assert.equal(sums['rejects.rejects'], rejects);
  for (const [series, v] of Object.entries(sums))
    if (series.startsWith('dropped.')) assert.equal(v, l.drops[series.slice(8)] || 0, series);
}

// Per process: the sum of each counter series, and the series' names.
function counted(t, pid) {
  const sums = {};
  for (const e of t.events)
    if (e.ph === 'C' && e.pid === pid)
      for (const [series, v] of Object.entries(e.args)) sums[`${e.name}.${series}`] = (sums[`${e.name}.${series}`] || 0) + v;
  return sums;
}

describe('decode --format chrome-trace', () => {
  test('one input: its records as instant events, args as decode\'s objects', () => {
    const args = ['--protocol', 'host', '--trace-db', catalogue, '--no-stamps', '--verbose', sample('host.bin')];
    const t = trace(...args);
    const threads = wellFormed(t, [sample('host.bin')]);
    const d = decoded(args);
    const jsonl = portlog('decode', '--format', 'jsonl', ...args).stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const instants = t.events.filter((e) => e.ph === 'i');
    assert.deepEqual(instants.map((e) => e.args), jsonl);
    for (const e of instants) {
      const lane = threads.get(`1/${e.tid}`);
      if (e.cat === 'diagnostic' || e.cat === 'reject') assert.equal(lane, 'diagnostics');
      else if (typeof e.args.tag === 'string') assert.equal(lane, e.args.tag.slice(0, 4).trimEnd());
      else assert.equal(lane, `(${e.cat})`);
      if (e.cat === 'log' && e.args.text.replace(/[\r\n]+$/, '') !== '')
        assert.equal(e.name, e.args.text.replace(/[\r\n]+$/, '').slice(0, 120));
    }
    assert.equal(instants.filter((e) => e.cat === 'diagnostic').length, d.diagnostics.length);
    countsAgree(counted(t, 1), d.summaries[0], d.rejects.length);
  });

  test('a capture of two inputs: two processes, a counter series of each', () => {
    const before = Date.now() * 1000;
    const capture = path.join(WORK, 'two.pcapng');
    const live = portlog('decode', '--input', 'host:' + sample('host.bin'), '--input', 'diag:' + sample('diag.bin'),
      '--trace-db', catalogue, '--save-raw', capture);
    assert.equal(live.status, 0, live.stderr);
    const t = trace(capture);
    t.before = before;  // the capture's times are the live run's
    wellFormed(t, ['host:' + sample('host.bin'), 'diag:' + sample('diag.bin')]);
    for (const pid of [1, 2]) {
      const names = new Set(t.events.filter((e) => e.ph === 'C' && e.pid === pid).map((e) => e.name));
      assert.deepEqual([...names].sort(), ['bytes', 'dropped', 'entries', 'rejects']);
    }
    const d = decoded([capture]);
    countsAgree(counted(t, 1), d.summaries[0], d.rejects.filter((r) => r.o.input === 'host:' + sample('host.bin')).length);
    countsAgree(counted(t, 2), d.summaries[1], d.rejects.filter((r) => r.o.input === 'diag:' + sample('diag.bin')).length);
  });

  test('cut after any line, it still loads', () => {
    const t = trace('--protocol', 'diag', '--trace-db', catalogue, sample('diag.bin'));
    assert.ok(t.text.endsWith('\n]\n'));
    const lines = t.text.split('\n');
    for (let k = 1; k < lines.length; k++) {
      const events = JSON.parse(repaired(lines.slice(0, k).join('\n') + '\n'));
      assert.equal(events.length, Math.min(k - 1, t.events.length), `cut after line ${k}`);
    }
  });

  test('an empty input is an empty trace', () => {
    const empty = path.join(WORK, 'empty.bin');
    fs.writeFileSync(empty, '');
    const r = portlog('decode', '--format', 'chrome-trace', '--protocol', 'common', empty);
    assert.equal(r.status, 0, r.stderr);
    const events = JSON.parse(r.stdout);
    assert.deepEqual(events.map((e) => e.ph), ['M', 'M', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C']);
  });
});
