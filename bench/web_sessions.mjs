// The web load run: N browser sessions at once (20 by default) in headless Chromium, each a tab
// of its own through one websocketd on 127.0.0.1, each typing a whole application at a person's
// pace and confirming it. It reports applications spooled against confirmed (each file byte for
// byte what the program writes for its answers), key-to-echo latency measured in the page (from
// the key event to the frame that shows the echo) p50 and p99, the processor time and memory of
// each session's program, and any program left running.
//
//   bash scripts/setup.sh && node bench/web_sessions.mjs [N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from '../web/test/harness.mjs';

const sessions = Number(process.argv[2] ?? 20);
if (!Number.isInteger(sessions) || sessions < 1 || sessions > 100) {
  console.error('usage: node bench/web_sessions.mjs [N], N from 1 to 100');
  process.exit(2);
}
h.requireTools();

const ticksPerSecond = 100;

function answersFor(i) {
  const n = String(i + 1).padStart(2, '0');
  return [`Doe${n}`, 'John', '01/02/1963', `${n} Harbour Road`, 'Port Anders', 'ON', 'K0A 1B0',
          `The Lighthouse ${n}`, 'Lantern 2.1', '14400 v.32bis', '24 hours', 'CM,XA',
          'Harbour 1.0', `1:234/${n}`, '99:1/2, 98:3/4', `sysop${n}@light.example`, '555-0100',
          '555-0199', '2'];
}

// Processor seconds and resident memory of a process, from /proc.
function usage(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cpu = (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = name => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
    return { cpu, rss: kib('VmRSS'), hwm: kib('VmHWM') };
  } catch {
    return null;
  }
}

// In the page: every character key's time, when its echo arrived (the first write after it that
// moves the cursor) and the first frame after that (the echo drawn).
function measureInPage() {
  const term = window.talvik.term;
  const drawn = [];
  const received = [];
  let pending = null;
  const moved = () => {
    const buffer = term.buffer.active;
    return buffer.cursorX !== pending.x || buffer.cursorY !== pending.y;
  };
  term.textarea.addEventListener('keydown', event => {
    if (event.key.length !== 1) return;
    const buffer = term.buffer.active;
    pending = { at: performance.now(), x: buffer.cursorX, y: buffer.cursorY, received: null };
  }, true);
  term.onWriteParsed(() => {
    if (pending && pending.received === null && moved()) pending.received = performance.now();
  });
  term.onRender(() => {
    if (!pending || pending.received === null) return;
    received.push(pending.received - pending.at);
    drawn.push(performance.now() - pending.at);
    pending = null;
  });
  window.talvikBench = { drawn, received };
}

const pause = (low, high) => new Promise(r => setTimeout(r, low + Math.random() * (high - low)));

async function session(browser, server, i, record) {
  // A window of its own, so that the page is visible and draws every frame as a tab in front does.
  const context = await browser.browser.createBrowserContext();
  const page = await h.openPage(context, server.url, { width: 800, height: 600 });
  await page.evaluate(measureInPage);
  await h.waitForText(page, "Press 'J'", 60000);
  await pause(200, 1500);
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ', 60000);
  await h.typeText(page, '4', 80);
  await h.press(page, 'Enter');
  await h.waitForCursor(page, 8, 14, 60000);
  for (const answer of answersFor(i)) {
    const before = await h.cursor(page);
    // A person's pace: 40 to 160 ms from one echo to the next key. Each key waits for its echo,
    // so that no slow echo goes unmeasured behind the next key.
    for (const ch of answer) {
      const count = await page.evaluate(() => window.talvikBench.drawn.length);
      await page.keyboard.type(ch);
      await page.evaluate(n => new Promise(resolve => {
        const check = () => (window.talvikBench.drawn.length > n ? resolve() : setTimeout(check, 5));
        check();
      }), count);
      await pause(40, 160);
    }
    await pause(100, 600);
    await h.press(page, 'Enter');
    await page.waitForFunction((row, column) => {
      const buffer = window.talvik.term.buffer.active;
      return buffer.cursorY + 1 !== row || buffer.cursorX + 1 !== column;
    }, { timeout: 60000, polling: 20 }, before.row, before.column);
  }
  await h.waitForText(page, 'Did You Enter Your Information Correct? (Y/N): ', 60000);
  await pause(200, 800);
  await h.typeText(page, 'Y');
  await h.press(page, 'Enter');
  record.confirmed = true;
  Object.assign(record, await page.evaluate(() => window.talvikBench));
  record.page = page;
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

const dir = h.sampleCopy();
const spool = h.temporaryDirectory('spool');
const server = await h.startServer({ cwd: dir, spool });
const browser = await h.startBrowser();
const records = Array.from({ length: sessions }, () => ({ confirmed: false, drawn: [], received: [] }));
let exitCode = 0;
try {
  const started = Date.now();
  const results = await Promise.allSettled(records.map((r, i) => session(browser, server, i, r)));
  const failures = results.filter(r => r.status === 'rejected');
  for (const f of failures) console.error('a session failed:', f.reason?.message ?? f.reason);
  const confirmed = records.filter(r => r.confirmed).length;

  // Every confirmed application in the spool, each as the program writes it for its answers.
  await h.waitFor(() => fs.readdirSync(spool).filter(n => !n.startsWith('.')).length >= confirmed,
                  { timeout: 30000, what: 'the spool' }).catch(() => {});
  const spooled = fs.readdirSync(spool).filter(n => !n.startsWith('.'))
    .map(n => fs.readFileSync(path.join(spool, n)).toString('latin1'));
  const expected = new Set();
  for (let i = 0; i < sessions; ++i) {
    const keep = h.sampleCopy();
    h.programScreen('J4\r' + answersFor(i).map(a => a + '\r').join('') + 'Y\r', keep);
    expected.add(fs.readFileSync(path.join(keep, 'TALVIK.APP')).toString('latin1'));
    fs.rmSync(keep, { recursive: true, force: true });
  }
  const exact = spooled.filter(s => expected.has(s)).length;
  const distinct = new Set(spooled).size;

  // The programs are still at the closing message or the menu: their usage so far is the whole
  // application's.
  const programs = h.childrenOf(server.pid).map(pid => usage(pid)).filter(Boolean);
  const server_usage = usage(server.pid);
  const elapsed = (Date.now() - started) / 1000;

  // Every tab is closed; then no program may be left.
  for (const r of records) if (r.page) await r.page.close().catch(() => {});
  let left = [];
  await h.waitFor(() => (left = h.childrenOf(server.pid)).length === 0, { timeout: 20000, what: 'the programs to end' })
    .catch(() => {});
  const strays = h.processesIn(dir).filter(pid => pid !== server.pid && pid !== server.scriptPid);

  const drawn = records.flatMap(r => r.drawn).sort((a, b) => a - b);
  const received = records.flatMap(r => r.received).sort((a, b) => a - b);
  const ms = (xs, p) => percentile(xs, p).toFixed(1);
  const avg = xs => xs.reduce((a, b) => a + b, 0) / (xs.length || 1);
  const max = xs => Math.max(...xs);
  console.log(`web load run: ${sessions} browser sessions at once through websocketd, ${elapsed.toFixed(1)} s`);
  console.log(`  applications confirmed ${confirmed}, spooled ${spooled.length}, byte for byte as written by the program ${exact}, distinct ${distinct}`);
  console.log(`  key-to-echo in the page, ${drawn.length} keys: drawn p50 ${ms(drawn, 50)} ms, p99 ${ms(drawn, 99)} ms, max ${drawn.at(-1)?.toFixed(1)} ms; received p50 ${ms(received, 50)} ms, p99 ${ms(received, 99)} ms`);
  console.log(`  load average at the end: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores`);
  console.log(`  per session (its program, ${programs.length} measured): processor ${avg(programs.map(p => p.cpu)).toFixed(3)} s on average (max ${max(programs.map(p => p.cpu)).toFixed(3)}), resident ${(avg(programs.map(p => p.rss)) / 1024).toFixed(1)} MiB (peak ${(max(programs.map(p => p.hwm)) / 1024).toFixed(1)} MiB)`);
  if (server_usage) {
    console.log(`  websocketd for all of them: processor ${server_usage.cpu.toFixed(2)} s, resident ${(server_usage.rss / 1024).toFixed(1)} MiB; per session ${(server_usage.cpu / sessions).toFixed(3)} s, ${(server_usage.rss / 1024 / sessions).toFixed(2)} MiB`);
  }
  console.log(`  programs left running: ${left.length + strays.length}`);
  if (failures.length || confirmed !== sessions || spooled.length !== confirmed || exact !== confirmed ||
      distinct !== confirmed || left.length || strays.length) {
    exitCode = 1;
  }
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(spool, { recursive: true, force: true });
}
process.exit(exitCode);
