// The report in a real browser: reports of the samples, of a 400-entry
// capture and of two inputs at once, loaded in headless Chromium and
// checked against what portlog decode prints of the same captures.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  WORK, countText, decoded, escaped, factsOf, launch, open, portlog, sample, shownRows,
} from './helpers.mjs';

const catalogue = sample('diag.csv');

// Writes a report; what decode shows of the same inputs comes with it.
function report(name, reportArgs, decodeArgs, protocols) {
  const file = path.join(WORK, name + '.html');
  const r = portlog('report', ...reportArgs, '-o', file);
  assert.equal(r.status, 0, r.stderr);
  const html = fs.readFileSync(file, 'latin1');
  return { file, html, protocols, ...decoded(decodeArgs) };
}

let browser;
const reports = {};

before(async () => {
  const made = portlog('make-sample', '--protocol', 'diag', '--no-damage', path.join(WORK, 'clean.bin'));
  assert.equal(made.status, 0, made.stderr);
  const clean = ['--protocol', 'diag', '--trace-db', path.join(WORK, 'clean.csv'), path.join(WORK, 'clean.bin')];
  reports.clean = report('clean', clean, clean, ['diag']);
  for (const p of ['common', 'soc', 'host', 'diag']) {
    const args = ['--protocol', p, ...(p === 'host' || p === 'diag' ? ['--trace-db', catalogue] : []), sample(p + '.bin')];
    reports[p] = report(p, args, args, [p]);
  }
  // Two inputs in one capture, as a live run records them.
  const pcapng = path.join(WORK, 'two.pcapng');
  const live = portlog('decode', '--input', 'host:' + sample('host.bin'), '--input', 'diag:' + sample('diag.bin'),
    '--trace-db', catalogue, '--save-raw', pcapng);
  assert.equal(live.status, 0, live.stderr);
  reports.two = report('two', [pcapng], [pcapng, '--timestamps'], ['host', 'diag']);
  reports.two.names = ['host:' + sample('host.bin'), 'diag:' + sample('diag.bin')];
  // A capture long enough for several pieces of rows (their lines pass
  // 1 MiB): the diag sample again and again.
  const long = path.join(WORK, 'long.bin');
  fs.writeFileSync(long, Buffer.concat(Array(40).fill(fs.readFileSync(sample('diag.bin')))));
  const longArgs = ['--protocol', 'diag', '--trace-db', catalogue, long];
  reports.long = report('long', longArgs, longArgs, ['diag']);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
});

// decode's line as a terminal shows it (bytes 0x80-0xFF as \xHH, as the
// report shows them), and with a raw record's time, which is when the
// library decoded it, left out.
const onTerminal = (line) => line.replace(/[\x80-\xff]/g, (c) => '\\x' + c.charCodeAt(0).toString(16));
const unstamped = (line) => line.replace(/ raw \d+\.\d{6} /, ' raw S.U ');

// A diagnostic that says bytes wait for more (the header's class "waiting":
// WAITING, RX_REST, HOST_SHORT, HOST_PARTIAL), which the notes list hides
// unless asked.
const waiting = (d) => (d.class !== undefined ? d.class === 'waiting' : [3, 6, 14, 16].includes(d.code));

// The entries a filter keeps, by decode's account.
function kept(rep, keep) {
  return rep.entries.filter((e, k) => keep(e, factsOf(e, rep.protocols[inputOf(rep, k)]), k));
}
function inputOf(rep, k) {
  return rep.names ? rep.names.indexOf(rep.entries[k].o.input) : 0;
}

describe('the file', () => {
  test('names no address: every script, style and datum is inline', () => {
    for (const [name, rep] of Object.entries(reports)) {
      assert.doesNotMatch(rep.html, /(src|href)="https?:/, name);
      assert.doesNotMatch(rep.html, /<(link|img|iframe)\b/i, name);
      assert.match(rep.html, /Content-Security-Policy" content="default-src 'none'/, name);
    }
  });
});

describe('a 400-entry capture', () => {
  test('#level=E shows the E entries decode prints, in its order', async () => {
    const rep = reports.clean;
    assert.equal(rep.entries.length, 400);
    const e = kept(rep, (entry, f) => f.level === 'E');
    assert.ok(e.length > 10);
    const { page, requests } = await open(browser, rep.file, '#level=E');
    assert.equal(await page.textContent('#count'), countText(e.length, 400));
    const rows = await shownRows(page);
    assert.ok(rows.length >= 10);
    rows.slice(0, 10).forEach((row, k) => {
      const text = escaped(e[k].o.text);
      assert.equal(row.text, text.length > 500 ? text.slice(0, 500) + '\u2026' : text);
      assert.equal(row.level, 'E');
      assert.equal(row.offset, String(e[k].o.offset));
    });
    assert.deepEqual(requests, ['file://' + rep.file]);
    await page.screenshot({ path: path.join(WORK, 'level-E.png') });
    await page.close();
  });

  test('a chosen row shows decode\'s line of it', async () => {
    const rep = reports.clean;
    const { page } = await open(browser, rep.file, '#row=7');
    const detail = await page.textContent('#detail');
    assert.equal(detail.split('\n')[1], onTerminal(rep.entries[7].line));
    assert.match(await page.evaluate(() => location.hash), /row=7/);
    assert.equal((await shownRows(page)).find((r) => r.selected).row, 7);
    await page.close();
  });
});

describe('the samples', () => {
  for (const p of ['common', 'soc', 'host', 'diag']) {
    test(`${p}: counts, ledger and every entry's text`, async () => {
      const rep = reports[p];
      const { page } = await open(browser, rep.file);
      assert.equal(await page.textContent('#count'), countText(rep.entries.length, rep.entries.length));
      assert.deepEqual(await page.$$eval('#inputs td.summary', (c) => c.map((x) => x.textContent)), rep.summaries);
      const all = await page.evaluate(() => document.querySelectorAll('#rows .row').length);
      assert.ok(all > 0);
      // Every entry's line, through the detail of its row.
      const lines = await page.evaluate((n) => {
        const out = [];
        for (let r = 0; r < n; r++) {
          history.replaceState(null, '', '#row=' + r);
          window.dispatchEvent(new HashChangeEvent('hashchange'));
          out.push(document.getElementById('detail').textContent.split('\n')[1]);
        }
        return out;
      }, rep.entries.length);
      assert.deepEqual(lines.map(unstamped), rep.entries.map((e) => unstamped(onTerminal(e.line))));
      const notes = await page.textContent('#note-count');
      const shown = rep.rejects.length + rep.diagnostics.filter((d) => !waiting(d)).length;
      assert.equal(notes, `${shown} of ${rep.rejects.length + rep.diagnostics.length}`);
      await page.close();
    });
  }
});

describe('filters', () => {
  test('each kind, and together, counted as decode counts them', async () => {
    const rep = reports.diag;
    const has = (e, word) => e.line.toLowerCase().includes(word);
    const cases = [
      ['#level=W', (e, f) => f.level === 'W'],
      ['#level=NE', (e, f) => f.level === 'N' || f.level === 'E'],
      ['#tag=RRC', (e, f) => f.tag === 'RRC'],
      ['#tag=RRC&tag=NAS', (e, f) => f.tag === 'RRC' || f.tag === 'NAS'],
      ['#q=sim', (e) => has(e, 'sim')],
      ['#q=SIM%20uart', (e) => has(e, 'sim') && has(e, 'uart')],
      ['#q=%22rrc%20boot%22', (e) => has(e, 'rrc boot')],
      ['#q=-sim', (e) => !has(e, 'sim')],
      ['#q=tag%3ANAS%20level%3AE', (e, f) => f.tag === 'NAS' && f.level === 'E'],
      ['#q=-tag%3ANAS%20-level%3AEW%20dump', (e, f) => f.tag !== 'NAS' && !'EW'.includes(f.level) && has(e, 'dump')],
      ['#level=D&tag=APP&q=timer', (e, f) => f.level === 'D' && f.tag === 'APP' && has(e, 'timer')],
    ];
    const { page } = await open(browser, rep.file);
    for (const [fragment, keep] of cases) {
      await page.evaluate((h) => { location.hash = h; }, fragment);
      const expected = countText(kept(rep, keep).length, rep.entries.length);
      await page.waitForFunction((t) => document.getElementById('count').textContent === t, expected, { timeout: 5000 })
        .catch(async () => assert.fail(`${fragment}: ${await page.textContent('#count')}, not ${expected}`));
      const first = kept(rep, keep)[0];
      if (first) assert.equal((await shownRows(page))[0].offset, String(first.o.offset), fragment);
    }
    await page.close();
  });

  test('the controls: level boxes, the query box, and the fragment they leave', async () => {
    const rep = reports.diag;
    const { page } = await open(browser, rep.file);
    for (const level of ['N', 'E', 'I', 'D', 'V']) await page.getByLabel(level, { exact: true }).uncheck();
    const w = kept(rep, (e, f) => f.level === 'W');
    await page.waitForFunction((t) => document.getElementById('count').textContent === t, countText(w.length, rep.entries.length));
    assert.equal(await page.evaluate(() => location.hash), '#level=W');
    await page.fill('#query', '"flash boot"');
    await page.press('#query', 'Enter');
    const both = kept(rep, (e, f) => f.level === 'W' && e.line.toLowerCase().includes('flash boot'));
    await page.waitForFunction((t) => document.getElementById('count').textContent === t, countText(both.length, rep.entries.length));
    assert.equal(await page.evaluate(() => location.hash), '#level=W&q=%22flash+boot%22');
    await page.click('#clear');
    assert.equal(await page.textContent('#count'), countText(rep.entries.length, rep.entries.length));
    assert.equal(await page.evaluate(() => location.hash), '');
    await page.close();
  });
});

describe('notes', () => {
  test('a diagnostic\'s link leads to its place in the table and on the chart', async () => {
    const rep = reports.diag;
    const { page } = await open(browser, rep.file, '#level=E');
    const link = page.locator('#note-list a.note').first();
    const k = Number(await link.getAttribute('data-note'));
    const noteText = await link.textContent();
    await link.click();
    assert.match(await page.evaluate(() => location.hash), new RegExp(`^#level=E&note=${k}$`));
    const selected = (await shownRows(page)).find((r) => r.selected);
    assert.ok(selected, 'a row is chosen');
    // The first note shown is the first loss or reject decode reports.
    const first = rep.notes.find((n) => n.o.kind === 'reject' || !waiting(n.o));
    assert.equal(noteText, onTerminal(first.line));
    const detail = (await page.textContent('#detail')).split('\n');
    const cls = first.o.kind === 'reject' ? 'reject' : first.o.class;
    assert.ok(detail[0].startsWith(`${first.o.kind} (${cls}) of input 1, offset ${first.o.offset}: `), detail[0]);
    // The chosen row is the first E entry after the note, its line below.
    const next = kept(rep, (e, f) => f.level === 'E' && e.o.offset >= first.o.offset)[0];
    assert.equal(selected.offset, String(next.o.offset));
    assert.equal(detail[2], onTerminal(next.line));
    await page.screenshot({ path: path.join(WORK, 'note.png') });
    await page.close();
  });
});

describe('two inputs', () => {
  test('a capture of two: both ledgers, host time, each input alone, the chart by input', async () => {
    const rep = reports.two;
    const { page } = await open(browser, rep.file);
    const total = rep.entries.length;
    assert.equal(await page.textContent('#count'), countText(total, total));
    assert.deepEqual(await page.$$eval('#inputs td.summary', (c) => c.map((x) => x.textContent)), rep.summaries);
    assert.match(await page.textContent('#inputs tbody'), /SHA-256 [0-9a-f]{64}/);
    // The rows in the order decode replays them, at the times it shows.
    const rows = await shownRows(page);
    rows.slice(0, 20).forEach((row, k) => {
      const e = rep.entries[k];
      assert.equal(row.offset, String(e.o.offset));
      assert.equal(row.input, `${rep.names.indexOf(e.o.input) + 1}: ${path.basename(sample(e.o.input.slice(0, 4) + '.bin'))}`);
      assert.equal(row.time, e.o.received.slice(11, 26));
    });
    const second = kept(rep, (e) => e.o.input === rep.names[1]);
    await page.evaluate(() => { location.hash = '#input=2'; });
    await page.waitForFunction((t) => document.getElementById('count').textContent === t,
      countText(second.length, total));
    assert.equal((await shownRows(page))[0].offset, String(second[0].o.offset));
    await page.check('input[name=split][value=input]');
    const legend = await page.$$eval('#chart .u-legend .u-series .u-label', (l) => l.map((x) => x.textContent));
    assert.deepEqual(legend.slice(1), ['2: ' + rep.names[1]]);
    await page.evaluate(() => { location.hash = ''; });
    await page.waitForFunction((t) => document.getElementById('count').textContent === t, countText(total, total));
    const both = await page.$$eval('#chart .u-legend .u-series .u-label', (l) => l.map((x) => x.textContent));
    assert.deepEqual(both.slice(1), rep.names.map((n, k) => `${k + 1}: ${n}`));
    // A click on the chart chooses the first entry from there on.
    const box = await page.locator('#chart .u-over').boundingBox();
    await page.mouse.click(box.x + 5, box.y + box.height / 2);
    assert.equal((await shownRows(page)).find((r) => r.selected)?.row, 0);
    await page.screenshot({ path: path.join(WORK, 'two-inputs.png') });
    await page.close();
  });
});

describe('a capture of several pieces', () => {
  test('rows, lines, queries and notes across the pieces', async () => {
    const rep = reports.long;
    assert.ok((rep.html.match(/class="portlog-rows"/g) || []).length >= 2, 'more than one piece');
    const n = rep.entries.length;
    const last = n - 1;
    const { page } = await open(browser, rep.file, `#row=${last}`);
    assert.equal(await page.textContent('#count'), countText(n, n));
    const detail = (await page.textContent('#detail')).split('\n');
    assert.equal(unstamped(detail[1]), unstamped(onTerminal(rep.entries[last].line)));
    assert.match(detail[0], new RegExp(`offset ${rep.entries[last].o.offset}$`));
    for (const q of ['sleep', '"ready=dump"', '-gps']) {
      const keep = q.startsWith('-') ? (e) => !e.line.toLowerCase().includes(q.slice(1))
        : (e) => e.line.toLowerCase().includes(q.replace(/"/g, ''));
      await page.evaluate((h) => { location.hash = h; }, '#q=' + encodeURIComponent(q));
      await page.waitForFunction((t) => document.getElementById('count').textContent === t,
        countText(rep.entries.filter(keep).length, n), { timeout: 20000 });
    }
    // The last note: its place is among the last entries.
    await page.evaluate(() => { location.hash = ''; });
    await page.waitForFunction((t) => document.getElementById('count').textContent === t, countText(n, n));
    const notes = await page.textContent('#note-count');
    const k = Number(notes.split(' of ')[1].replace(/,/g, '')) - 1;
    await page.evaluate((i) => { location.hash = '#note=' + i; }, k);
    await page.waitForFunction(() => /note=/.test(location.hash) && document.querySelector('#rows .row.selected'));
    const selected = (await shownRows(page)).find((r) => r.selected);
    assert.ok(selected.row > n - 400, `row ${selected.row} of ${n}`);
    await page.close();
  });
});
