// portlog report: the page's script. It reads the data the tool put into the
// page (pieces in base64 of zlib streams, see tools/portlog/report_data.h),
// and draws the header, the rate chart, the notes and the entries table.
// Device text only ever reaches the page as textContent.
'use strict';

const LEVELS = 'NEWIDV';
const NO_LEVEL = 6;
const LEVEL_NAMES = ['N', 'E', 'W', 'I', 'D', 'V', '-'];
// The most of a text the table shows; the detail shows the whole line.
const TEXT_CELL = 500;
const KINDS = ['', 'log', 'data', 'event', 'time', 'raw', 'other', 'reject', 'diagnostic'];

// ---------------------------------------------------------------- the query

// A text query: words and "quoted phrases" that a line must hold (any letter
// case), field terms tag:NAME, level:LETTERS, input:N (its number or a part
// of its name), and any term negated with a leading '-'.
function parseQuery(q) {
  const terms = [];
  const re = /(-?)(?:(tag|level|input):)?(?:"([^"]*)"?|(\S+))/gi;
  let m;
  while ((m = re.exec(q)) !== null) {
    const value = m[3] !== undefined ? m[3] : m[4];
    if (value === undefined || value === '' || (value === '-' && !m[2])) continue;
    terms.push({ neg: m[1] === '-', field: m[2] ? m[2].toLowerCase() : 'text', value });
  }
  return terms;
}

// ---------------------------------------------------------------- the data

// A piece's bytes: base64, then zlib (into an area of the size the tool
// noted, which spares fflate growing its own).
function pieceBytes(el) {
  const text = el.textContent;
  let bytes;
  if (typeof Uint8Array.fromBase64 === 'function') {
    bytes = Uint8Array.fromBase64(text);
  } else {
    const binary = atob(text);
    bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  }
  const size = Number(el.dataset.size || 0);
  return size > 0 ? fflate.unzlibSync(bytes, { out: new Uint8Array(size) }) : fflate.unzlibSync(bytes);
}

// Reads `n` LEB128 values into `out`.
function readColumn(bytes, n, out) {
  let p = 0;
  for (let i = 0; i < n; i++) {
    let c = bytes[p++];
    let v = c & 127;
    for (let mul = 128; c & 128; mul *= 128) {
      c = bytes[p++];
      v += (c & 127) * mul;
    }
    out[i] = v;
  }
  return out;
}
const unzigzag = (v) => (v % 2 === 0 ? v / 2 : -(v + 1) / 2);

function loadData() {
  const meta = JSON.parse(new TextDecoder().decode(pieceBytes(document.querySelector('script.portlog-meta'))));
  const n = meta.entries;
  const d = {
    meta, n,
    time: new Float64Array(n), input: new Uint16Array(n), level: new Uint8Array(n),
    kind: new Uint8Array(n), tag: new Uint32Array(n), offset: new Float64Array(n),
    start: new Uint32Array(n), length: new Uint32Array(n), textAt: new Uint32Array(n),
    pieces: [], // {first, count, text, lower}
  };
  let row = 0;
  const lines = document.querySelectorAll('script.portlog-lines');
  document.querySelectorAll('script.portlog-rows').forEach((el, k) => {
    const bytes = pieceBytes(el);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const count = view.getUint32(0, true);
    const cols = [];
    let p = 4;
    for (let c = 0; c < 8; c++) {
      const size = view.getUint32(p, true);
      cols.push(bytes.subarray(p + 4, p + 4 + size));
      p += 4 + size;
    }
    const first = row;
    const values = new Float64Array(count);
    readColumn(cols[0], count, values);
    for (let i = 0, t = 0; i < count; i++) d.time[first + i] = t += unzigzag(values[i]);
    readColumn(cols[1], count, d.input.subarray(first, first + count));
    d.level.set(cols[2].subarray(0, count), first);
    d.kind.set(cols[3].subarray(0, count), first);
    readColumn(cols[4], count, d.tag.subarray(first, first + count));
    readColumn(cols[5], count, values);
    const last = new Float64Array(meta.inputs.length);
    for (let i = 0; i < count; i++) {
      const input = d.input[first + i];
      d.offset[first + i] = last[input] += unzigzag(values[i]);
    }
    const length = readColumn(cols[6], count, d.length.subarray(first, first + count));
    for (let i = 0, at = 0; i < count; i++) {
      d.start[first + i] = at;
      at += length[i];
    }
    readColumn(cols[7], count, d.textAt.subarray(first, first + count));
    d.pieces.push({ first, count, el: lines[k], text: null, lower: null });
    row += count;
  });
  d.n = row;
  d.piece = new Uint32Array(d.n);
  d.pieces.forEach((pc, k) => d.piece.fill(k, pc.first, pc.first + pc.count));
  return d;
}

// A piece's lines are decoded when first needed, or while the page waits.
const latin1 = new TextDecoder('latin1');  // ASCII only: the tool escaped every other byte
function piece(d, k) {
  const pc = d.pieces[k];
  if (pc.text === null) pc.text = latin1.decode(pieceBytes(pc.el));
  return pc;
}

function lineOf(d, r) {
  return piece(d, d.piece[r]).text.substr(d.start[r], d.length[r]);
}
function textOf(d, r) {
  return piece(d, d.piece[r]).text.substr(d.start[r] + d.textAt[r], d.length[r] - d.textAt[r]);
}

// ---------------------------------------------------------------- filtering

// Rows whose line holds `word` (lower case), as marks in `hit`.
function markWord(d, word, hit) {
  for (let k = 0; k < d.pieces.length; k++) {
    const pc = piece(d, k);
    if (pc.lower === null) pc.lower = pc.text.toLowerCase();
    const s = pc.lower;
    let lo = pc.first;
    const end = pc.first + pc.count;
    for (let at = s.indexOf(word); at >= 0;) {
      // The row that holds position `at`: the last one starting at or before it.
      let hi = end - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (d.start[mid] <= at) lo = mid; else hi = mid - 1;
      }
      const rowEnd = d.start[lo] + d.length[lo];
      if (at + word.length <= rowEnd) {
        hit[lo] = 1;
        at = s.indexOf(word, rowEnd);
      } else {
        at = s.indexOf(word, at + 1);
      }
    }
  }
}

// What a filter keeps: levels, tags and inputs (null: all), and the query.
function filterRows(d, f) {
  const terms = parseQuery(f.q || '');
  const tagNames = d.meta.tags.map((t) => t.toLowerCase());
  const pass = [];
  for (const term of terms) {
    const v = term.value.toLowerCase();
    if (term.field === 'text') {
      const hit = new Uint8Array(d.n);
      markWord(d, v, hit);
      pass.push((r) => (hit[r] === 1) !== term.neg);
    } else if (term.field === 'tag') {
      pass.push((r) => (d.tag[r] > 0 && tagNames[d.tag[r] - 1] === v) !== term.neg);
    } else if (term.field === 'level') {
      const set = new Set([...v.toUpperCase()].map((c) => (c === '-' ? NO_LEVEL : LEVELS.indexOf(c))));
      pass.push((r) => set.has(d.level[r]) !== term.neg);
    } else {
      const ok = new Set(d.meta.inputs.map((inp, k) => (String(k + 1) === v ||
        inp.name.toLowerCase().includes(v) ? k : -1)));
      pass.push((r) => ok.has(d.input[r]) !== term.neg);
    }
  }
  const out = new Uint32Array(d.n);
  let k = 0;
  for (let r = 0; r < d.n; r++) {
    if (f.levels && !f.levels.has(d.level[r])) continue;
    if (f.inputs && !f.inputs.has(d.input[r])) continue;
    if (f.tags && !f.tags.has(d.tag[r])) continue;
    let ok = true;
    for (const p of pass) if (!p(r)) { ok = false; break; }
    if (ok) out[k++] = r;
  }
  return out.subarray(0, k);
}

// ---------------------------------------------------------------- the fragment

// #level=EW&tag=RRC&tag=NAS&input=2&q=timeout&row=17&note=3
function readFragment(d, hash) {
  const p = new URLSearchParams(hash.replace(/^#/, ''));
  const f = { levels: null, tags: null, inputs: null, q: p.get('q') || '', row: null, note: null };
  if (p.has('level')) {
    f.levels = new Set();
    for (const c of p.getAll('level').join('').toUpperCase()) {
      if (c === '-') f.levels.add(NO_LEVEL);
      else if (LEVELS.includes(c)) f.levels.add(LEVELS.indexOf(c));
    }
  }
  if (p.has('tag')) {
    f.tags = new Set();
    for (const t of p.getAll('tag')) {
      const k = t === '-' ? 0 : d.meta.tags.indexOf(t) + 1;
      if (t === '-' || k > 0) f.tags.add(k);
    }
  }
  if (p.has('input')) {
    f.inputs = new Set();
    for (const v of p.getAll('input')) {
      const k = Number(v) - 1;
      if (Number.isInteger(k) && k >= 0 && k < d.meta.inputs.length) f.inputs.add(k);
    }
  }
  if (p.has('row')) f.row = Number(p.get('row'));
  if (p.has('note')) f.note = Number(p.get('note'));
  return f;
}

function writeFragment(d, f) {
  const p = new URLSearchParams();
  if (f.levels) p.set('level', [...f.levels].sort().map((l) => LEVEL_NAMES[l]).join(''));
  if (f.tags) for (const k of [...f.tags].sort((a, b) => a - b)) p.append('tag', k === 0 ? '-' : d.meta.tags[k - 1]);
  if (f.inputs) for (const k of [...f.inputs].sort((a, b) => a - b)) p.append('input', String(k + 1));
  if (f.q) p.set('q', f.q);
  if (f.note !== null) p.set('note', String(f.note));
  else if (f.row !== null) p.set('row', String(f.row));
  return p.toString();
}

// ---------------------------------------------------------------- a virtual list

// A scrolling list of `count` rows of one height that keeps only the rows in
// view in the document. Lists taller than browsers lay out are scaled.
class VirtualList {
  constructor(box, rowHeight, make, fill) {
    this.box = box;
    this.h = rowHeight;
    this.make = make;
    this.fill = fill;
    this.count = 0;
    this.spacer = document.createElement('div');
    this.spacer.className = 'spacer';
    box.appendChild(this.spacer);
    this.pool = [];
    // The view's height and scroll position are kept, so that drawing reads
    // no layout back.
    this.shown = box.clientHeight;
    this.top = 0;
    box.addEventListener('scroll', () => {
      this.top = box.scrollTop;
      this.draw();
    });
    new ResizeObserver(() => {
      this.shown = box.clientHeight;
      this.draw();
    }).observe(box);
  }
  static get MAX() { return 8000000; }
  setCount(n) {
    this.count = n;
    this.spacer.style.height = Math.min(n * this.h, VirtualList.MAX) + 'px';
    this.top = Math.min(this.top, Math.max(0, Math.min(n * this.h, VirtualList.MAX) - this.shown));
    this.draw();
  }
  // The row at the top of the view, fractional, for a scroll position.
  first(top) {
    if (this.count * this.h <= VirtualList.MAX) return top / this.h;
    const room = VirtualList.MAX - this.shown;
    return room > 0 ? (top / room) * (this.count - this.shown / this.h) : 0;
  }
  scrollTo(i) {
    let top = i * this.h;
    if (this.count * this.h > VirtualList.MAX)
      top = (i / Math.max(1, this.count - this.shown / this.h)) * (VirtualList.MAX - this.shown);
    this.box.scrollTop = top;
    this.top = top;
    this.draw();
  }
  draw() {
    const scrollTop = this.top;
    const first = this.first(scrollTop);
    const top = Math.floor(first);
    const rows = Math.ceil(this.shown / this.h) + 1;
    const base = scrollTop - (first - top) * this.h;
    while (this.pool.length < rows) {
      const el = this.make();
      this.spacer.appendChild(el);
      this.pool.push(el);
    }
    this.pool.forEach((el, k) => {
      const i = top + k;
      if (k >= rows || i >= this.count) {
        el.style.display = 'none';
        return;
      }
      el.style.display = '';
      el.style.top = base + k * this.h + 'px';
      this.fill(el, i);
    });
  }
}

// ---------------------------------------------------------------- shown values

function utc(us) {
  const ms = Math.floor(us / 1000);
  const micro = String(((us % 1e6) + 1e6) % 1e6).padStart(6, '0');
  return new Date(ms).toISOString().slice(0, 19) + '.' + micro + 'Z';
}
const count = (n) => n.toLocaleString('en-US');
// A source's name as the text lines show names: every character outside
// 0x20-0x7E as \xHH (the metadata holds the name's bytes as they are).
const shownName = (s) => s.replace(/[^\x20-\x7e]/g, (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

// ---------------------------------------------------------------- the header

function drawHeader(d) {
  const m = d.meta;
  document.getElementById('title').textContent = m.title;
  const times = m.inputs.filter((i) => i.first !== null);
  let about = `${count(m.entries)} entries from ${m.inputs.length} input${m.inputs.length > 1 ? 's' : ''}; `;
  if (times.length) {
    const first = Math.min(...times.map((i) => i.first)), last = Math.max(...times.map((i) => i.last));
    about += `host time ${utc(first)} to ${utc(last)} (${((last - first) / 1e6).toFixed(3)} s)`;
  } else {
    about += 'no host time (plain captures): the chart runs over the stream offset';
  }
  document.getElementById('about').textContent = `${about}. Written by portlog ${m.version}.`;
  const body = document.querySelector('#inputs tbody');
  m.inputs.forEach((inp, k) => {
    const l = inp.ledger;
    const tr = el('tr');
    const cat = inp.catalogue
      ? `${inp.catalogue.name} (${count(inp.catalogue.entries)} entries${inp.catalogue.fingerprint ? ', SHA-256 ' + inp.catalogue.fingerprint : ''})`
      : '-';
    const rejects = l.rejects.map((r) => `${r.code} x${r.count} ${r.bytes} B`).join(', ');
    const drops = l.drops.map((r) => `${r.reason} x${r.count} ${r.bytes} B`).join(', ');
    const span = inp.first === null ? 'none' : `${utc(inp.first)} to ${utc(inp.last)}`;
    const cells = [[`${k + 1}: ${inp.name}`], [inp.protocol], [cat], [count(inp.entries), 'n'],
      [`${count(l.decoded)} B`, 'n'], [`${count(l.rejected)} B${rejects ? ' (' + rejects + ')' : ''}`, 'n'],
      [`${count(l.dropped)} B${drops ? ' (' + drops + ')' : ''}`, 'n'], [`${count(l.pending)} B`, 'n'], [span]];
    for (const [text, cls] of cells) tr.appendChild(el('td', text, cls));
    body.appendChild(tr);
    const sum = el('tr');
    const td = el('td', inp.summary, 'summary');
    td.colSpan = 9;
    sum.appendChild(td);
    body.appendChild(sum);
  });
}

// ---------------------------------------------------------------- the chart

const SERIES_COLOURS = ['#b00020', '#e53935', '#f9a825', '#43a047', '#1e88e5', '#9e9e9e', '#6d4c41',
  '#8e24aa', '#00897b', '#3949ab'];
const NICE_WIDTHS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600, 43200, 86400];

// Where each row stands on the chart's axis: host time in seconds, or the
// stream offset in bytes.
function axisOf(d) {
  const x = new Float64Array(d.n);
  for (let r = 0; r < d.n; r++) x[r] = d.meta.hostTime ? d.time[r] / 1e6 : d.offset[r];
  return x;
}

// Bins of the rows in view: per level or per input, as rates.
function bins(d, app, split) {
  const rows = app.visible, x = app.x;
  let lo = Infinity, hi = -Infinity;
  for (let r = 0; r < d.n; r++) { if (x[r] < lo) lo = x[r]; if (x[r] > hi) hi = x[r]; }
  if (d.n === 0) { lo = 0; hi = 1; }
  let width;
  if (d.meta.hostTime) {
    width = NICE_WIDTHS.find((w) => (hi - lo) / w <= 20000) || Math.ceil((hi - lo) / 20000);
  } else {
    width = 1;
    while ((hi - lo) / width > 400) width *= 2;
  }
  const start = Math.floor(lo / width) * width;
  // One bin more than the rows fill, so that the chart always spans a width.
  const count = Math.floor((hi - start) / width) + 2;
  const names = split === 'level' ? LEVEL_NAMES : d.meta.inputs.map((inp, k) => `${k + 1}: ${inp.name}`);
  const ys = names.map(() => new Float64Array(count));
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    ys[split === 'level' ? d.level[r] : d.input[r]][Math.floor((x[r] - start) / width)] += 1;
  }
  const xs = new Float64Array(count);
  for (let b = 0; b < count; b++) xs[b] = start + b * width;
  const scale = d.meta.hostTime ? 1 / width : 1;
  const series = [];
  names.forEach((name, k) => {
    if (!ys[k].some((v) => v > 0)) return;
    if (scale !== 1) for (let b = 0; b < count; b++) ys[k][b] *= scale;
    series.push({ name, data: ys[k], colour: SERIES_COLOURS[k % SERIES_COLOURS.length] });
  });
  return { xs, series, width };
}

function noteX(d, n) {
  return d.meta.hostTime ? (n.time === null ? null : n.time / 1e6) : n.offset;
}

// A bin's rate holds from its start to the next bin's.
const stepped = typeof uPlot === 'function' ? uPlot.paths.stepped({ align: 1 }) : null;

function drawChart(d, app) {
  const box = document.getElementById('chart');
  const split = document.querySelector('input[name=split]:checked').value;
  const b = bins(d, app, split);
  const unit = d.meta.hostTime
    ? (b.width === 1 ? 'Entries per second' : `Entries per second (over ${b.width} s)`)
    : `Entries per ${count(b.width)} bytes of stream`;
  document.getElementById('rate-title').textContent = unit;
  const marks = d.meta.notes.filter((n) => n.class !== 'waiting');
  const opts = {
    width: Math.max(300, box.clientWidth), height: 240,
    scales: { x: { time: d.meta.hostTime } },
    series: [{ label: d.meta.hostTime ? 'time' : 'offset' }].concat(b.series.map((s) => (
      { label: s.name, stroke: s.colour, width: 1, points: { show: false }, paths: stepped }))),
    axes: [{}, { label: 'entries' }],
    cursor: { drag: { x: true, y: false } },
    hooks: { draw: [(u) => drawMarks(u, d, app, marks)] },
  };
  if (app.chart) app.chart.destroy();
  app.chart = new uPlot(opts, [b.xs].concat(b.series.map((s) => s.data)), box);
  wireChart(d, app, app.chart);
}

// Rejects and losses as ticks along the top, link events as dashed lines, the
// chosen note as a line.
function drawMarks(u, d, app, marks) {
  const ctx = u.ctx, top = u.bbox.top, bottom = u.bbox.top + u.bbox.height;
  const at = (x) => u.valToPos(x, 'x', true);
  ctx.save();
  for (const n of marks) {
    const x = noteX(d, n);
    if (x === null) continue;
    ctx.fillStyle = n.class === 'loss' ? '#c62828' : '#6a1b9a';
    const px = at(x);
    ctx.fillRect(px - 1, top, 3, 8 * devicePixelRatio);
  }
  ctx.setLineDash([4, 4]);
  ctx.strokeStyle = '#1565c0';
  for (const e of d.meta.events) {
    const x = d.meta.hostTime ? (e.time === null ? null : e.time / 1e6) : e.offset;
    if (x === null) continue;
    ctx.beginPath(); ctx.moveTo(at(x), top); ctx.lineTo(at(x), bottom); ctx.stroke();
  }
  if (app.note !== null) {
    const x = noteX(d, d.meta.notes[app.note]);
    if (x !== null) {
      ctx.setLineDash([]);
      ctx.strokeStyle = '#ff6f00';
      ctx.lineWidth = 2;
      ctx.beginPath(); ctx.moveTo(at(x), top); ctx.lineTo(at(x), bottom); ctx.stroke();
    }
  }
  ctx.restore();
}

function wireChart(d, app, u) {
  let down = null;
  u.over.addEventListener('mousedown', (e) => { down = [e.clientX, e.clientY]; });
  u.over.addEventListener('click', (e) => {
    if (down && Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 3) return;
    const x = u.posToVal(e.offsetX, 'x');
    let i = 0;
    while (i < app.visible.length && app.x[app.visible[i]] < x) i++;
    if (i < app.visible.length) app.select(app.visible[i], null);
  });
  u.over.addEventListener('wheel', (e) => {
    e.preventDefault();
    const min = u.scales.x.min, max = u.scales.x.max, range = max - min;
    if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      const shift = (range * Math.sign(e.deltaX || e.deltaY)) / 10;
      u.setScale('x', { min: min + shift, max: max + shift });
      return;
    }
    const at = u.posToVal(e.offsetX, 'x');
    const f = e.deltaY < 0 ? 0.8 : 1.25;
    u.setScale('x', { min: at - (at - min) * f, max: at + (max - at) * f });
  }, { passive: false });
}

// ---------------------------------------------------------------- notes and entries

function notesInView(d) {
  const all = document.getElementById('waiting').checked;
  const out = [];
  d.meta.notes.forEach((n, k) => { if (all || n.class !== 'waiting') out.push(k); });
  return out;
}

function makeNoteList(d, app) {
  const box = document.getElementById('note-list');
  const list = new VirtualList(box, 20, () => {
    const a = el('a');
    a.addEventListener('click', (e) => {
      e.preventDefault();
      app.goToNote(Number(a.dataset.note));
    });
    return a;
  }, (a, i) => {
    const k = app.notes[i], n = d.meta.notes[k];
    a.dataset.note = String(k);
    a.href = '#note=' + k;
    a.className = `note ${n.class}${app.note === k ? ' selected' : ''}`;
    const where = d.meta.inputs.length > 1 ? `${n.input + 1}: ` : '';
    a.textContent = `${where}${n.text}`;
    a.title = `${n.kind}, ${n.class}${n.time !== null ? ', received ' + utc(n.time) : ''}`;
  });
  return list;
}

function makeRowList(d, app) {
  const box = document.getElementById('rows');
  const classes = ['time', 'input', 'level', 'tag', 'text', 'offset'];
  return new VirtualList(box, 20, () => {
    const row = el('div', undefined, 'row');
    for (const c of classes) row.appendChild(el('span', '', c));
    row.addEventListener('click', () => app.select(Number(row.dataset.row), null));
    return row;
  }, (row, i) => {
    const r = app.visible[i];
    const level = LEVEL_NAMES[d.level[r]];
    row.dataset.row = String(r);
    row.className = `row lv-${level}${app.row === r ? ' selected' : ''}`;
    const cells = row.children;
    cells[0].textContent = d.meta.hostTime ? utc(d.time[r]).slice(11, 26) : '';
    cells[1].textContent = app.inputLabels[d.input[r]];
    cells[2].textContent = d.level[r] === NO_LEVEL ? '' : level;
    cells[3].textContent = d.tag[r] === 0 ? '' : app.tagLabels[d.tag[r] - 1];
    const text = textOf(d, r);
    cells[4].textContent = text.length > TEXT_CELL ? text.slice(0, TEXT_CELL) + '\u2026' : text;
    cells[5].textContent = String(d.offset[r]);
  });
}

// The chosen note (what it is and says) and the chosen entry (what it is,
// and its whole line).
function drawDetail(d, app) {
  const parts = [];
  if (app.note !== null) {
    const n = d.meta.notes[app.note];
    parts.push(`${n.kind} (${n.class}) of input ${n.input + 1}, offset ${n.offset}` +
      `${n.time !== null ? ', received ' + utc(n.time) : ''}: ${n.text}`);
  }
  if (app.row !== null) {
    const r = app.row;
    parts.push(`${KINDS[d.kind[r]]} of input ${d.input[r] + 1}, offset ${d.offset[r]}` +
      `${d.meta.hostTime ? ', received ' + utc(d.time[r]) : ''}`, lineOf(d, r));
  }
  document.getElementById('detail').textContent = parts.join('\n');
}

// ---------------------------------------------------------------- filter controls

function choice(box, label, checked, onChange) {
  const l = el('label');
  const c = el('input');
  c.type = 'checkbox';
  c.checked = checked;
  c.addEventListener('change', onChange);
  l.append(c, ' ' + label);
  box.appendChild(l);
  return c;
}

function makeFilters(d, app) {
  const present = (values) => [...new Set(values)].sort((a, b) => a - b);
  app.boxes = {
    levels: present(d.level).map((v) => [v, choice(document.getElementById('levels'), LEVEL_NAMES[v], true, () => app.fromControls())]),
    tags: present(d.tag).map((v) => [v, choice(document.querySelector('#tag-choice .choices'),
      v === 0 ? '(none)' : shownName(d.meta.tags[v - 1]), true, () => app.fromControls())]),
    inputs: d.meta.inputs.map((inp, k) => [k, choice(document.querySelector('#input-choice .choices'),
      `${k + 1}: ${inp.name}`, true, () => app.fromControls())]),
  };
  const query = document.getElementById('query');
  let timer = null;
  query.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => app.fromControls(), 200);
  });
  query.addEventListener('keydown', (e) => { if (e.key === 'Enter') { clearTimeout(timer); app.fromControls(); } });
  document.getElementById('clear').addEventListener('click', () => {
    query.value = '';
    for (const group of Object.values(app.boxes)) for (const [, c] of group) c.checked = true;
    app.fromControls();
  });
}

// A group of boxes as a set, or null when every box is checked.
function checkedSet(group) {
  if (group.every(([, c]) => c.checked)) return null;
  return new Set(group.filter(([, c]) => c.checked).map(([v]) => v));
}

// ---------------------------------------------------------------- the page

function start() {
  performance.mark('portlog-start');
  const d = loadData();
  performance.mark('portlog-loaded');
  const app = {
    visible: new Uint32Array(0), notes: [], x: axisOf(d), row: null, note: null, chart: null,
    filter: null,
    // An input in the table: its number and the last part of its name.
    inputLabels: d.meta.inputs.map((inp, k) => `${k + 1}: ${inp.name.replace(/^.*[\\/]/, '')}`),
    tagLabels: d.meta.tags.map(shownName),
  };
  drawHeader(d);
  const rows = makeRowList(d, app);
  const notes = makeNoteList(d, app);
  makeFilters(d, app);

  app.apply = (f) => {
    app.filter = f;
    for (const [name, set] of [['levels', f.levels], ['tags', f.tags], ['inputs', f.inputs]])
      for (const [v, c] of app.boxes[name]) c.checked = set === null || set.has(v);
    document.getElementById('query').value = f.q;
    app.visible = filterRows(d, f);
    document.getElementById('count').textContent = `${count(app.visible.length)} of ${count(d.n)} entries`;
    rows.setCount(app.visible.length);
    drawChart(d, app);
  };
  app.remember = () => {
    const f = Object.assign({}, app.filter, { row: app.row, note: app.note });
    history.replaceState(null, '', '#' + writeFragment(d, f));
  };
  app.fromControls = () => {
    app.apply({ levels: checkedSet(app.boxes.levels), tags: checkedSet(app.boxes.tags),
      inputs: checkedSet(app.boxes.inputs), q: document.getElementById('query').value.trim() });
    app.remember();
  };
  // Scrolls the table to the entry `r` (or the first one after it that the
  // filter keeps) and marks it; `note` is the note that led there.
  app.select = (r, note) => {
    let i = 0, lo = 0, hi = app.visible.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (app.visible[mid] < r) lo = mid + 1; else hi = mid; }
    i = lo;
    app.row = i < app.visible.length ? app.visible[i] : null;
    const marked = app.note !== null || note !== null;  // the chart shows the chosen note
    app.note = note;
    if (app.row !== null) rows.scrollTo(Math.max(0, i - 2));
    else rows.draw();
    notes.draw();
    drawDetail(d, app);
    if (app.chart && marked) app.chart.redraw(false);
    app.remember();
  };
  // A note's place: the first entry of its input from its row on.
  app.goToNote = (k) => {
    const n = d.meta.notes[k];
    let r = n.row;
    while (r < d.n && d.input[r] !== n.input) r++;
    app.select(r, k);
  };
  const fromFragment = () => {
    const f = readFragment(d, location.hash);
    // The filter is applied again only when it changed (a link may only
    // choose another entry or note).
    const same = (a) => writeFragment(d, Object.assign({}, a, { row: null, note: null }));
    if (app.filter === null || same(f) !== same(app.filter)) app.apply(f);
    if (f.note !== null && f.note >= 0 && f.note < d.meta.notes.length) app.goToNote(f.note);
    else if (f.row !== null && f.row >= 0) app.select(f.row, null);
  };
  document.getElementById('waiting').addEventListener('change', () => {
    app.notes = notesInView(d);
    document.getElementById('note-count').textContent = `${count(app.notes.length)} of ${count(d.meta.notes.length)}`;
    notes.setCount(app.notes.length);
  });
  document.getElementById('waiting').dispatchEvent(new Event('change'));
  document.querySelectorAll('input[name=split]').forEach((r) => r.addEventListener('change', () => drawChart(d, app)));
  window.addEventListener('hashchange', fromFragment);
  window.addEventListener('resize', () => app.chart && app.chart.setSize({ width: document.getElementById('chart').clientWidth, height: 240 }));
  fromFragment();
  performance.mark('portlog-drawn');
  document.body.dataset.ready = 'true';
  // The other lines, a piece at a time, while nobody needs them yet.
  let next = 0;
  const decodeMore = () => {
    while (next < d.pieces.length && d.pieces[next].text !== null) next++;
    if (next === d.pieces.length) {
      document.body.dataset.lines = 'all';
      return;
    }
    piece(d, next);
    setTimeout(decodeMore, 0);
  };
  setTimeout(decodeMore, 0);
}

if (typeof document !== 'undefined') {
  try {
    start();
  } catch (e) {
    document.body.dataset.ready = 'failed';
    document.getElementById('about').textContent = 'This report could not be read: ' + e;
    throw e;
  }
} else {
  module.exports = { parseQuery, readFragment, writeFragment };
}
