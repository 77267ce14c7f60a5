// The connection as the page tells it: a connection that has gone silent is noticed by the
// page's status check and said to be lost; a healthy quiet one is never taken for lost, nor is
// a program that does not answer the check; the check neither types into the form nor keeps
// an idle session alive. A server at its limit of sessions is "busy", one that is gone "could
// not be reached". After the end no cursor is left on the screen, and the bell is seen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as h from './harness.mjs';

h.requireTools();

// The check's times for the page, short for the tests: asks after 200 ms of silence, takes
// 2.5 s without an answer as lost (room for a slow program under a sanitizer on a busy machine).
const timing = { heartbeatMs: 200, lostMs: 2500 };

let dir, spool, browser;
const servers = [];
before(async () => {
  dir = h.sampleCopy();
  spool = h.temporaryDirectory('spool');
  browser = await h.startBrowser();
});
after(async () => {
  await browser?.close();
  for (const s of servers) {
    // A server frozen by a failed test is woken, so that it can be stopped.
    try { process.kill(s.pid, 'SIGCONT'); } catch { /* gone */ }
    await s.stop();
  }
  for (const d of [dir, spool]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

async function server(options = {}) {
  const s = await h.startServer({ cwd: dir, spool, ...options });
  servers.push(s);
  return s;
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

test('a connection gone silent is lost within the time, a quiet healthy one never', async () => {
  const cases = [
    { what: 'the server frozen', answerStatus: true, freeze: true, lost: true },
    { what: 'quiet, the program answering', answerStatus: true, freeze: false, lost: false },
    { what: 'quiet, a program that does not answer', answerStatus: false, freeze: false, lost: false },
  ];
  for (const c of cases) {
    const s = await server({ answerStatus: c.answerStatus });
    const page = await h.openPage(browser, s.url, { timing });
    await h.toFirstField(page);
    if (c.answerStatus) {
      await h.waitFor(() => page.evaluate(() => window.talvik.checked()), { what: 'the first answer' });
    }
    // websocketd and the programs stop as a whole: the connection stays open, nothing answers.
    const frozen = c.freeze ? [s.pid, ...h.childrenOf(s.pid)] : [];
    for (const pid of frozen) process.kill(pid, 'SIGSTOP');
    const started = Date.now();
    try {
      if (c.lost) {
        assert.equal(await h.endText(page, 10000), 'The connection was lost.', c.what);
        const waited = Date.now() - started;
        assert.ok(waited >= timing.lostMs - timing.heartbeatMs && waited < timing.lostMs + 2000,
                  `${c.what}: noticed after ${waited} ms`);
        assert.equal(await page.evaluate(() => window.talvik.connected()), false);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
      } else {
        await sleep(2 * timing.lostMs);
        assert.equal(await page.evaluate(() => window.talvik.connected()), true, c.what);
        assert.equal(await page.$eval('#ended', e => e.hidden), true, c.what);
      }
    } finally {
      for (const pid of frozen) process.kill(pid, 'SIGCONT');
    }
    if (c.lost) {
      // Started again once the server is back: a new session from the title.
      await page.click('#again');
      await page.waitForFunction(() => window.talvik.connected(), { timeout: 20000 });
      await h.waitForText(page, "Press 'J'");
    }
    assert.deepEqual(page.errors, [], c.what);
    await page.close();
  }
});

test('the check types nothing into the form and keeps no idle session alive', async () => {
  const fast = { heartbeatMs: 30, lostMs: 5000 };
  const s = await server({ idle: 3 });
  const page = await h.openPage(browser, s.url, { timing: fast });
  await h.toFirstField(page);
  for (const c of 'Doe') {
    await h.typeText(page, c);
    await sleep(120);  // several checks between the keys
  }
  const program = h.programScreen('J4\rDoe');
  await h.waitForCursor(page, program.cursor.row, program.cursor.column);
  assert.deepEqual(h.cellDifferences(program.cells, await h.pageCells(page)), []);
  assert.equal(await page.evaluate(() => window.talvik.checked()), true);
  // Checked 30 times a second, the session still ends at its idle limit.
  assert.equal(await h.endText(page, 15000), 'The session has ended.');
  await h.waitFor(() => h.childrenOf(s.pid).length === 0, { what: 'the program to end' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a server at its limit is busy, a server that is gone could not be reached', async () => {
  const s = await server({ env: { TALVIK_WEB_MAXFORKS: '3' } });
  const origin = `http://127.0.0.1:${s.port}`;
  // Three sessions that never type take the three places.
  const held = [];
  for (let i = 0; i < 3; ++i) held.push(await h.holdSession(s.port, origin));
  await h.waitFor(() => h.childrenOf(s.pid).length === 3, { what: 'three programs' });
  const page = await h.openPage(browser, s.url, { connect: false });
  assert.equal(await h.endText(page), 'The application is busy: please try again in a minute.');
  // A place comes free: starting again gets it.
  held.pop()();
  await h.waitFor(() => h.childrenOf(s.pid).length === 2, { what: 'a place to come free' });
  await page.click('#again');
  await page.waitForFunction(() => window.talvik.connected(), { timeout: 20000 });
  await h.waitForText(page, "Press 'J'");
  await page.close();
  for (const close of held) close();

  await s.stop();
  // A page loaded while its server was up, the server gone since.
  const other = await server();
  const page2 = await h.openPage(browser, other.url);
  await h.waitForText(page2, "Press 'J'");
  await other.stop();
  assert.equal(await h.endText(page2), 'The session has ended.');
  await page2.click('#again');
  assert.equal(await h.endText(page2), 'The application could not be reached.');
  await page2.close();
});

// The colours of the pixels of one cell of the terminal, from a screenshot, as #rrggbb.
async function cellPixels(page, row, column) {
  const png = await page.screenshot({ encoding: 'base64' });
  return page.evaluate(async (data, row, column) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const screen = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    const w = screen.width / 80;
    const hgt = screen.height / 25;
    const x0 = Math.ceil(screen.left + (column - 1) * w);
    const y0 = Math.ceil(screen.top + (row - 1) * hgt);
    const pixels = context.getImageData(x0, y0, Math.floor(w) - 1, Math.floor(hgt) - 1).data;
    const colours = new Set();
    for (let i = 0; i < pixels.length; i += 4) {
      colours.add('#' + [pixels[i], pixels[i + 1], pixels[i + 2]]
        .map(v => v.toString(16).padStart(2, '0')).join(''));
    }
    return [...colours];
  }, png, row, column);
}

test('after the end no cursor is left on the screen, and the bell flashes the frame', async () => {
  const s = await server();
  const page = await h.openPage(browser, s.url);
  await h.toFirstField(page);
  // Ctrl+G in a field rings the bell, and so does a letter that code page 437 lacks, which
  // the field does not take.
  const rings = [
    { what: 'Ctrl+G', type: async () => {
      await page.keyboard.down('Control');
      await page.keyboard.press('g');
      await page.keyboard.up('Control');
    } },
    ...['\u0141', '\u6771\u4eac', '\u{1f600}'].map(text => ({
      what: JSON.stringify(text), type: () => page.keyboard.sendCharacter(text) })),
  ];
  const field = () => h.screenText(page).then(rows => rows[7].slice(13, 40));
  const empty = await field();
  for (const ring of rings) {
    await ring.type();
    await h.waitInPage(page, `the bell of ${ring.what}`, () =>
      document.getElementById('terminal').classList.contains('talvik-bell'));
    await h.waitInPage(page, `the end of the bell of ${ring.what}`, () =>
      !document.getElementById('terminal').classList.contains('talvik-bell'));
    assert.equal(await field(), empty, ring.what);
    assert.deepEqual(await h.cursor(page), { row: 8, column: 14 }, ring.what);
  }

  // The program ends from the menu; the page keeps its last screen.
  await page.close();
  const last = await h.openPage(browser, s.url);
  await h.waitForText(last, "Press 'J'");
  await h.typeText(last, 'J');
  await h.waitForText(last, 'Please Select A Number (1-5): ');
  await h.typeText(last, '5');
  await h.press(last, 'Enter');
  await h.endText(last);
  await last.evaluate(() => { window.talvik.term.options.cursorBlink = false; });
  await sleep(300);
  const at = await h.cursor(last);
  const cells = await h.pageCells(last);
  const cell = cells[at.row - 1][at.column - 1];
  assert.equal(cell.glyph, ' ', 'the cursor is on a blank');
  const background = ['#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa',
                      '#aaaaaa'][Math.max(0, cell.bg)];
  assert.deepEqual(await cellPixels(last, at.row, at.column), [background],
                   `the cell under the cursor at ${at.row},${at.column} shows only its background`);
  assert.deepEqual(last.errors, []);
  await last.close();
});
