// What the report's tests share: running the portlog tool (through Wine for
// the Windows build), its decode output as the reference, and a headless
// Chromium from the machine (Debian's chromium), driven by playwright-core.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const SOURCE = process.env.PORTLOG_SOURCE_DIR || fileURLToPath(new URL('../..', import.meta.url));
export const WORK = process.env.PORTLOG_WORK_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'portlog-report-'));
fs.mkdirSync(WORK, { recursive: true });

// PORTLOG_TOOL: the program; PORTLOG_EMULATOR: what runs it (Wine), if anything.
function toolCommand(args) {
  const tool = process.env.PORTLOG_TOOL || path.join(SOURCE, 'build/linux/bin/portlog');
  const emulator = process.env.PORTLOG_EMULATOR;
  return emulator ? [emulator, [tool, ...args]] : [tool, args];
}

// Runs the tool; its status, standard output and standard error.
export function portlog(...args) {
  const [program, argv] = toolCommand(args);
  const r = spawnSync(program, argv, { encoding: 'latin1', maxBuffer: 1 << 30, cwd: WORK });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

export function sample(name) {
  return path.join(SOURCE, 'samples', name);
}

// The lines a text line shows of a text: \r \n \t \\, and every other byte
// outside 0x20-0x7E as \xHH (as on a terminal).
export function escaped(text) {
  let out = '';
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    if (ch === '\r') out += '\\r';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\\') out += '\\\\';
    else if (c < 0x20 || c >= 0x7f) out += '\\x' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out;
}

// What decode shows of a capture: its entries (JSON object and text line
// each), its rejects, diagnostics, and summary lines. `inputs` are decode's
// arguments for the inputs.
export function decoded(inputs) {
  const text = portlog('decode', ...inputs);
  const verbose = inputs.includes('--verbose') ? [] : ['--verbose'];  // every diagnostic
  const jsonl = portlog('decode', '--format', 'jsonl', ...verbose, ...inputs);
  if (![0, 3].includes(text.status)) throw new Error(`decode failed: ${text.stderr}`);
  const objects = jsonl.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const shown = objects.filter((o) => o.kind !== 'diagnostic');
  // Lines of several inputs start with "[INPUT] ", which the report shows in
  // a column of its own.
  const lines = text.stdout.split('\n').filter(Boolean).map((l) => l.replace(/^\[[^\]]*\] /, ''));
  if (lines.length !== shown.length) throw new Error('decode: text lines and objects differ');
  const entries = [], rejects = [], notes = [];
  shown.forEach((o, k) => (o.kind === 'reject' ? rejects : entries).push({ o, line: lines[k] }));
  // Rejects and diagnostics in stream order, each with the line it shows.
  let at = 0;
  for (const o of objects) {
    if (o.kind === 'diagnostic') notes.push({ o, line: `offset ${o.offset}: ${o.text.replace(/[\r\n]+$/, '')}` });
    else if (o.kind === 'reject') notes.push({ o, line: lines[at] });
    if (o.kind !== 'diagnostic') at++;
  }
  const summaries = text.stderr.split('\n').filter((l) => /^(\[[^\]]*\] )?read \d+ bytes/.test(l))
    .map((l) => l.replace(/^\[[^\]]*\] /, ''));
  return { entries, rejects, notes, diagnostics: objects.filter((o) => o.kind === 'diagnostic'), summaries };
}

// An entry's level letter and source name as the table shows them; the SoC
// log's tags have no level.
export function factsOf(entry, protocol) {
  const tag = entry.o.tag;
  if (typeof tag !== 'string') return { level: '', tag: '' };
  if (protocol === 'soc') return { level: '', tag: escaped(tag.replace(/[ \0]+$/, '')) };
  return { level: tag[5], tag: escaped(tag.slice(0, 4).replace(/[ \0]+$/, '')) };
}

function findChromium() {
  if (process.env.PORTLOG_CHROMIUM) return process.env.PORTLOG_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return '/usr/bin/chromium';
}

// A headless Chromium with a fresh profile and none of its own network
// traffic; the sandbox is left out only when running as root, where
// Chromium refuses it.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'portlog-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: { width: 1400, height: 1000 },
    timeout: 60000,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a report at `fragment` and waits until it is drawn; every request
// the page makes is kept in `requests`.
export async function open(browser, file, fragment = '') {
  const page = await browser.context.newPage();
  const requests = [], errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('file://' + file + fragment);
  await page.waitForSelector('body[data-ready]', { timeout: 60000 });
  const ready = await page.getAttribute('body', 'data-ready');
  if (ready !== 'true') throw new Error(`the report did not load: ${errors.join('; ')}`);
  return { page, requests, errors };
}

// The rows the table shows, in order: their cells' texts.
export async function shownRows(page) {
  return page.$$eval('#rows .row', (rows) => rows
    .filter((r) => r.style.display !== 'none')
    .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
    .map((r) => ({
      row: Number(r.dataset.row), selected: r.classList.contains('selected'),
      ...Object.fromEntries([...r.children].map((c) => [c.className, c.textContent])),
    })));
}

export function countText(n, m) {
  return `${n.toLocaleString('en-US')} of ${m.toLocaleString('en-US')} entries`;
}

