// What the browser tests and the benchmark share: websocketd started on a free port of 127.0.0.1
// with one program per connection, headless Chromium driven through the DevTools protocol, the
// page's terminal read cell by cell, and the program's own screen from the screen driver.
// Every server and browser is started here with its own files and stopped by its process id.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceDir = path.resolve(here, '..', '..');
export const binaryDir = process.env.TALVIK_BINARY_DIR ?? path.join(sourceDir, 'build');
export const pageDir = process.env.TALVIK_PAGE_DIR ?? path.join(binaryDir, 'www');
export const programPath = path.join(binaryDir, 'bin', 'talvik');
// The program websocketd runs: the one built here unless TALVIK_WEB_PROGRAM names another.
const serverProgram = process.env.TALVIK_WEB_PROGRAM ?? programPath;
const screenDriverPath = path.join(binaryDir, 'bin', 'screen_driver');
const sampleDir = path.join(binaryDir, 'sample');

// --- What the tests need, found or reported ---------------------------------------------------

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

// A server's command, run so that it is sent SIGTERM when the test that started it dies
// (util-linux's setpriv sets the parent-death signal and runs it): a test killed from outside,
// by a time-out or by hand, leaves no server behind.
const setprivPath = onPath('setpriv');
export function guarded(command, args) {
  return setprivPath ? [setprivPath, ['--pdeathsig', 'TERM', '--', command, ...args]]
                     : [command, args];
}

export const chromiumPath = process.env.CHROMIUM ?? onPath('chromium') ?? onPath('chromium-browser');
export const websocketdPath = process.env.WEBSOCKETD ?? onPath('websocketd');

// Without a browser, websocketd or the built page the tests cannot run: they are skipped (exit
// code 77) on a developer's machine that lacks them, and fail in CI, where the setup installs them.
export function requireTools() {
  const missing = [];
  if (!chromiumPath) missing.push('chromium');
  if (!websocketdPath) missing.push('websocketd');
  if (!fs.existsSync(path.join(pageDir, 'index.html'))) missing.push(`the page in ${pageDir}`);
  if (!fs.existsSync(programPath)) missing.push(programPath);
  if (missing.length === 0) {
    // A program built before it could serve callers takes no options: nothing to test yet.
    if (!fs.readFileSync(serverProgram).includes('--stdio')) {
      console.log(`${serverProgram} has no --stdio yet: the browser tests are skipped`);
      process.exit(77);
    }
    return;
  }
  console.log(`missing: ${missing.join(', ')} (bash scripts/setup.sh installs and builds them)`);
  process.exit(process.env.CI ? 1 : 77);
}

// --- Files ------------------------------------------------------------------------------------

export function temporaryDirectory(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `talvik-web-${prefix}-`));
}

// A fresh copy of the sample screens to run the program in.
export function sampleCopy() {
  const dir = temporaryDirectory('sample');
  for (const name of fs.readdirSync(sampleDir)) {
    fs.copyFileSync(path.join(sampleDir, name), path.join(dir, name));
  }
  return dir;
}

// --- Processes --------------------------------------------------------------------------------

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function accepts(port) {
  return new Promise(resolve => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function waitFor(condition, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// The pids of the processes whose parent is `pid`.
export function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) children.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return children;
}

// The processes, anywhere on the machine, whose working directory is `dir`.
export function processesIn(dir) {
  const found = [];
  const real = fs.realpathSync(dir);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/cwd`) === real) found.push(Number(entry));
    } catch { /* not ours to read, or gone */ }
  }
  return found;
}

export function stopProcess(child, { grace = 3000 } = {}) {
  return new Promise(resolve => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), grace);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill('SIGTERM');
  });
}

// The one-line server (web/serve.sh: websocketd on 127.0.0.1 and a port of its own) serving the
// page and running `talvik --stdio --charset utf8 --answer-status --spool SPOOL --idle IDLE` in
// `cwd` for every session. `pid` is websocketd's (the programs are its children); `stop` ends the server.
export const serveScript = path.join(sourceDir, 'web', 'serve.sh');
export async function startServer({ cwd, spool, idle = 300, extra = [], env = {}, page = pageDir,
                                    answerStatus = true }) {
  for (let attempt = 0; ; ++attempt) {
    const port = await freePort();
    const args = [page, String(port), '--',
      serverProgram, '--stdio', '--charset', 'utf8', ...(answerStatus ? ['--answer-status'] : []),
      '--spool', spool, '--idle', String(idle), ...extra];
    const child = spawn(...guarded(serveScript, args), {
      cwd, stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env } });
    let log = '';
    child.stderr.on('data', chunk => { log += chunk; });
    const exited = new Promise(resolve => child.once('exit', () => resolve(true)));
    const up = await Promise.race([
      waitFor(() => accepts(port), { timeout: 10000, what: 'websocketd' }), exited]);
    if (up === true && child.exitCode === null && await accepts(port)) {
      const [pid] = await waitFor(() => {
        const pids = childrenOf(child.pid).filter(p => commandOf(p) === 'websocketd');
        return pids.length === 1 && pids;
      }, { what: 'websocketd under the server script' });
      return {
        port, pid, scriptPid: child.pid, url: `http://127.0.0.1:${port}/`,
        log: () => log,
        stop: () => stopProcess(child),
      };
    }
    await stopProcess(child);
    // Another program took the port between the look and the start: try another one.
    if (attempt === 4) throw new Error(`websocketd did not start: ${log}`);
  }
}

// The name of a process's program, as /proc has it.
export function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// Headless Chromium from the system, with a new empty profile, no network of its own.
// `args`: more of Chromium's options (a device's pixel ratio, host rules, a certificate).
export async function startBrowser({ args: more = [] } = {}) {
  const profile = temporaryDirectory('profile');
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, ...more,
  ];
  // Chromium will not start as root with its sandbox; other users keep it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    userDataDir: profile,
    args,
    timeout: 60000,
    protocolTimeout: 60000,
  });
  const pid = browser.process()?.pid;
  return {
    browser,
    pid,
    async close() {
      try {
        await Promise.race([browser.close(), sleep(10000)]);
      } finally {
        const child = browser.process();
        if (child && child.exitCode === null) child.kill('SIGKILL');
        fs.rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

// --- The page ---------------------------------------------------------------------------------

// A new tab on `url`, waiting for its session. `mobile`: a phone's window (touch, no mouse),
// drawn at the browser's own pixel ratio (a browser started with --force-device-scale-factor
// draws as a phone's screen does; an emulated ratio leaves the canvas at one pixel per pixel);
// `timing`: the connection check's times for the page (see talvik.js); `connect: false` does
// not wait for a session.
export async function openPage(browser, url,
                               { width = 1000, height = 700, mobile = false, timing = null,
                                 connect = true } = {}) {
  const page = await (typeof browser.newPage === 'function' ? browser : browser.browser).newPage();
  await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile,
                          deviceScaleFactor: mobile ? 0 : 1 });
  if (timing) await page.evaluateOnNewDocument(t => { window.talvikTiming = t; }, timing);
  page.errors = [];
  page.on('pageerror', error => page.errors.push(error));
  await page.goto(url, { waitUntil: 'load' });
  if (connect) {
    await page.waitForFunction(() => window.talvik && window.talvik.connected(), { timeout: 20000 });
  }
  return page;
}

// The text the page shows at the end of a session, once it shows one.
export async function endText(page, timeout = 20000) {
  try {
    await page.waitForFunction(() => !document.getElementById('ended').hidden,
                               { timeout, polling: 20 });
  } catch (e) {
    throw new Error(`the page never showed an end; the screen:\n${(await screenText(page)).join('\n')}`);
  }
  return page.$eval('#ended-text', e => e.textContent);
}

// --- Plain HTTP to a server --------------------------------------------------------------------

// One request to 127.0.0.1:port; `tls` ({ ca, servername }) makes it HTTPS. Resolves with the
// status, the headers and the body (as a Buffer, not decompressed).
export function request(port, pathname, { headers = {}, method = 'GET', tls = null } = {}) {
  return new Promise((resolve, reject) => {
    const options = { host: '127.0.0.1', port, path: pathname, method, headers,
                      ...(tls ? { ca: tls.ca, servername: tls.servername } : {}) };
    const req = (tls ? https : http).request(options, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
                                    body: Buffer.concat(chunks) }));
    });
    req.setTimeout(10000, () => req.destroy(new Error(`no answer to ${pathname}`)));
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers, body: Buffer.alloc(0) });
    });
    req.on('error', reject);
    req.end();
  });
}

// The headers of a WebSocket upgrade request to the session from a page of `origin`.
export function upgradeHeaders(host, origin) {
  return {
    Host: host, Origin: origin, Connection: 'Upgrade', Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
  };
}

// A WebSocket session held open without a key typed: resolves with a function that closes it.
export function holdSession(port, origin) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/session',
                               headers: upgradeHeaders(`127.0.0.1:${port}`, origin) });
    req.on('upgrade', (res, socket) => resolve(() => socket.destroy()));
    req.on('response', res => reject(new Error(`the session was refused: ${res.statusCode}`)));
    req.on('error', reject);
    req.end();
  });
}

// The terminal's 25 rows as text.
export async function screenText(page) {
  return page.evaluate(() => {
    const buffer = window.talvik.term.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; ++y) rows.push(buffer.getLine(buffer.baseY + y).translateToString(false));
    return rows;
  });
}

// Waits until `fn` (run in the page with `args`) is true; on a time-out the error tells what
// was awaited and shows the screen.
export async function waitInPage(page, what, fn, ...args) {
  try {
    await page.waitForFunction(fn, { timeout: 20000, polling: 20 }, ...args);
  } catch (e) {
    const at = await cursor(page);
    throw new Error(`timed out waiting for ${what}; the cursor is at ${at.row},${at.column}, the` +
                    ` screen:\n${(await screenText(page)).join('\n')}`);
  }
}

export async function waitForText(page, text, timeout = 20000) {
  try {
    await page.waitForFunction(wanted => {
      const buffer = window.talvik.term.buffer.active;
      for (let y = 0; y < 25; ++y) {
        if (buffer.getLine(buffer.baseY + y).translateToString(false).includes(wanted)) return true;
      }
      return false;
    }, { timeout, polling: 20 }, text);
  } catch (e) {
    throw new Error(`"${text}" never appeared; the screen:\n${(await screenText(page)).join('\n')}`);
  }
}

// The cursor, 1-based as the program counts.
export async function cursor(page) {
  return page.evaluate(() => {
    const buffer = window.talvik.term.buffer.active;
    return { row: buffer.cursorY + 1, column: buffer.cursorX + 1 };
  });
}

export async function waitForCursor(page, row, column, timeout = 20000) {
  try {
    await page.waitForFunction((r, c) => {
      const buffer = window.talvik.term.buffer.active;
      return buffer.cursorY + 1 === r && buffer.cursorX + 1 === c;
    }, { timeout, polling: 20 }, row, column);
  } catch (e) {
    const at = await cursor(page);
    throw new Error(`the cursor never reached ${row},${column} (it is at ${at.row},${at.column});` +
                    ` the screen:\n${(await screenText(page)).join('\n')}`);
  }
}

// Every cell as the page's terminal holds it: its glyph, its foreground and background as
// palette numbers (-1 for the default colour) and whether it blinks.
export async function pageCells(page) {
  return page.evaluate(() => {
    const buffer = window.talvik.term.buffer.active;
    const cell = buffer.getNullCell();
    const rows = [];
    for (let y = 0; y < 25; ++y) {
      const line = buffer.getLine(buffer.baseY + y);
      const row = [];
      for (let x = 0; x < 80; ++x) {
        line.getCell(x, cell);
        row.push({
          glyph: cell.getChars() || ' ',
          fg: cell.isFgPalette() ? cell.getFgColor() : cell.isFgDefault() ? -1 : -2,
          bg: cell.isBgPalette() ? cell.getBgColor() : cell.isBgDefault() ? -1 : -2,
          blink: cell.isBlink() !== 0,
        });
      }
      rows.push(row);
    }
    return rows;
  });
}

// --- The program's own screen ------------------------------------------------------------------

// The program's TextScreen where it waits after `keys`, from the screen driver run on the
// sample screens: { cursor: {row, column}, cells: 25 rows of 80 {glyph, attr} }. Run in `keep`
// when given (a copy of the sample screens), which then holds whatever the program wrote.
export function programScreen(keys, keep = null) {
  const dir = keep ?? sampleCopy();
  try {
    const result = spawnSync(screenDriverPath, [keys], { cwd: dir, encoding: 'utf8', timeout: 20000 });
    if (result.status !== 0) throw new Error(`screen_driver failed: ${result.stderr}`);
    const lines = result.stdout.split('\n');
    const [, row, column] = lines[0].split(' ').map(Number);
    const cells = lines.slice(1, 26).map(line => {
      const fields = line.split('\t');
      const row = [];
      for (let i = 0; i < fields.length; i += 2) row.push({ glyph: fields[i], attr: parseInt(fields[i + 1], 16) });
      return row;
    });
    return { cursor: { row, column }, cells };
  } finally {
    if (!keep) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The PC's colour numbers (blue 1, green 2, ...) as the terminal's (red 1, green 2, ...).
const pcToAnsi = [0, 4, 2, 6, 1, 5, 3, 7];

// Where the page's cells differ from the program's screen, as readable lines (none: equal). A
// blank shows only its background, so its foreground and blinking are not compared.
export function cellDifferences(programCells, cells) {
  const differences = [];
  for (let r = 0; r < 25; ++r) {
    for (let c = 0; c < 80; ++c) {
      const want = programCells[r][c];
      const got = cells[r][c];
      const fg = want.attr & 0x0f;
      const expected = {
        glyph: want.glyph === '\0' ? ' ' : want.glyph,
        fg: fg < 8 ? pcToAnsi[fg] : 8 + pcToAnsi[fg & 7],
        bg: pcToAnsi[(want.attr >> 4) & 7],
        blink: (want.attr & 0x80) !== 0,
      };
      const blank = expected.glyph === ' ';
      const same = got.glyph === expected.glyph && got.bg === expected.bg &&
                   (blank || (got.fg === expected.fg && got.blink === expected.blink));
      if (!same) {
        differences.push(`row ${r + 1} column ${c + 1}: program ${JSON.stringify(expected)}` +
                         ` page ${JSON.stringify(got)}`);
      }
    }
  }
  return differences;
}

// --- Typing ------------------------------------------------------------------------------------

// Types text one key at a time, as a person would (letters, digits, punctuation, spaces).
export async function typeText(page, text, delay = 15) {
  await page.keyboard.type(text, { delay });
}

export async function press(page, key, times = 1) {
  for (let i = 0; i < times; ++i) await page.keyboard.press(key, { delay: 10 });
}

// Pastes text into the terminal as the browser does on Ctrl+V.
export async function paste(page, text) {
  await page.evaluate(t => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    window.talvik.term.textarea.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// Types one answer with its keys (text to type, { press, times }, { paste }, { ctrl }), waits for
// its echo, and presses Enter, waiting until the program has taken it.
export async function typeAnswer(page, answer) {
  for (const k of answer.keys) {
    if (typeof k === 'string') await typeText(page, k);
    else if (k.paste) await paste(page, k.paste);
    else if (k.ctrl) {
      await page.keyboard.down('Control');
      await page.keyboard.press(k.ctrl);
      await page.keyboard.up('Control');
    }
    else await press(page, k.press, k.times ?? 1);
  }
  // The program has echoed the whole answer before Enter takes it.
  await waitInPage(page, `the echo of ${answer.value}`, value => {
    const buffer = window.talvik.term.buffer.active;
    return buffer.getLine(buffer.baseY + buffer.cursorY).translateToString(false).includes(value);
  }, answer.value);
  const before = await cursor(page);
  await press(page, 'Enter');
  await waitInPage(page, `the program to take ${answer.value}`, (row, column) => {
    const buffer = window.talvik.term.buffer.active;
    return buffer.cursorY + 1 !== row || buffer.cursorX + 1 !== column;
  }, before.row, before.column);
}

// From the title through the menu's choice 4 to the first question field, its cursor in place.
export async function toFirstField(page) {
  await waitForText(page, "Press 'J'");
  await typeText(page, 'J');
  await waitForText(page, 'Please Select A Number (1-5): ');
  await typeText(page, '4');
  await press(page, 'Enter');
  await waitForCursor(page, 8, 14);
}
