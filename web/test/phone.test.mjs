// The page on a phone and on a laptop: the whole 80x25 screen in the window, upright and on its
// side, before and after a turn, with no sideways scrolling; on a touch screen a row of the PC
// keys a phone lacks, each sending exactly what the terminal sends for the key. Screenshots of
// both sizes go to TALVIK_SCREENSHOT_DIR (the build folder unless set; docs/ holds the ones the
// README shows).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.requireTools();

const screenshotDir = process.env.TALVIK_SCREENSHOT_DIR ?? path.join(h.binaryDir, 'web-screenshots');

// A laptop's screen (one device pixel a pixel) and a phone's (three).
let dir, spool, server, browser, phone;
before(async () => {
  dir = h.sampleCopy();
  spool = h.temporaryDirectory('spool');
  server = await h.startServer({ cwd: dir, spool });
  browser = await h.startBrowser();
  phone = await h.startBrowser({ args: ['--force-device-scale-factor=3'] });
});
after(async () => {
  await browser?.close();
  await phone?.close();
  await server?.stop();
  for (const d of [dir, spool]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

// Where the terminal's 80x25 cells are against the window, once the page has fitted them.
async function layout(page) {
  await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 50))));
  return page.evaluate(() => {
    const box = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    const root = document.documentElement;
    return {
      box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width },
      window: { width: root.clientWidth, height: window.innerHeight },
      scrollWidth: root.scrollWidth,
      keys: getComputedStyle(document.getElementById('keys')).display !== 'none',
      fontSize: window.talvik.term.options.fontSize,
    };
  });
}

function assertWhole(l, what) {
  assert.ok(l.box.left >= 0 && l.box.right <= l.window.width + 0.5 && l.box.top >= 0 &&
            l.box.bottom <= l.window.height + 0.5, `${what}: the screen ${JSON.stringify(l.box)} is` +
            ` inside the window ${JSON.stringify(l.window)}`);
  assert.ok(l.scrollWidth <= l.window.width, `${what}: no sideways scrolling (${l.scrollWidth})`);
}

test('the whole screen fits the window at every size and after a turn', async () => {
  const sizes = [
    { width: 390, height: 844, mobile: true, scale: 3, keys: true, shot: 'web-390x844.png' },
    { width: 844, height: 390, mobile: true, scale: 3, keys: true },
    { width: 360, height: 640, mobile: true, scale: 1, keys: true },
    { width: 1280, height: 800, mobile: false, scale: 1, keys: false, shot: 'web-1280x800.png' },
    { width: 700, height: 500, mobile: false, scale: 1, keys: false },
  ];
  for (const size of sizes) {
    const what = `${size.width}x${size.height} at ${size.scale}`;
    const page = await h.openPage(size.scale === 3 ? phone : browser, server.url, size);
    await h.toFirstField(page);
    const l = await layout(page);
    assertWhole(l, what);
    assert.equal(l.keys, size.keys, `${what}: the row of keys`);
    // At least three quarters of the window's width or height is terminal, unless the font is
    // at its largest.
    const used = Math.max(l.box.width / l.window.width,
                          (l.box.bottom - l.box.top) / l.window.height);
    assert.ok(l.fontSize === 16 || used > 0.75, `${what}: the screen uses ${used} of the window`);
    if (size.shot) {
      await page.evaluate(() => { window.talvik.term.options.cursorBlink = false; });
      fs.mkdirSync(screenshotDir, { recursive: true });
      fs.writeFileSync(path.join(screenshotDir, size.shot), await page.screenshot());
    }
    // Turned on its side and back.
    for (const turned of [{ width: size.height, height: size.width }, size]) {
      await page.setViewport({ ...turned, isMobile: size.mobile, hasTouch: size.mobile,
                              deviceScaleFactor: size.mobile ? 0 : 1 });
      assertWhole(await layout(page), `${what} turned to ${turned.width}x${turned.height}`);
    }
    assert.deepEqual(page.errors, [], what);
    await page.close();
  }
});

test('each key of the row sends what the keyboard sends, in both modes of the cursor keys', async () => {
  const page = await h.openPage(phone, server.url, { width: 390, height: 844, mobile: true });
  await h.waitForText(page, "Press 'J'");
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ');
  await h.typeText(page, '5');
  await h.press(page, 'Enter');
  await h.endText(page);
  // What the terminal sends, taken from its data events; the session has ended, so the keys go
  // nowhere else.
  await page.evaluate(() => {
    window.sent = [];
    window.talvik.term.onData(d => window.sent.push(d));
  });
  const keys = await page.$$eval('#keys button', buttons => buttons.map(b => b.dataset.key));
  assert.deepEqual(keys.sort(), ['ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'Backspace',
                                 'Delete', 'End', 'Enter', 'Escape', 'Home', 'Insert']);
  for (const mode of ['\x1b[?1l', '\x1b[?1h']) {
    await page.evaluate(m => new Promise(resolve => window.talvik.term.write(m, resolve)), mode);
    for (const key of keys) {
      await page.evaluate(() => { window.talvik.term.focus(); window.sent = []; });
      await page.keyboard.press(key);
      const typed = await page.evaluate(() => window.sent.join(''));
      await page.evaluate(() => { window.sent = []; });
      await page.tap(`#keys button[data-key="${key}"]`);
      const tapped = await page.evaluate(() => window.sent.join(''));
      assert.ok(typed.length > 0, `${key} sends something`);
      assert.equal(JSON.stringify(tapped), JSON.stringify(typed), `${key} in mode ${JSON.stringify(mode)}`);
    }
  }
  await page.close();
});

test('an answer corrected with the row alone is the program\'s, and the focus stays put', async () => {
  const page = await h.openPage(phone, server.url, { width: 390, height: 844, mobile: true });
  await h.toFirstField(page);
  const tap = key => page.tap(`#keys button[data-key="${key}"]`);
  // "oex": Home, Insert, "D", End, Backspace: "Doe"; then Enter from the row.
  await h.typeText(page, 'oex');
  await tap('Home');
  await tap('Insert');
  await h.typeText(page, 'D');
  await tap('End');
  await tap('Backspace');
  await h.waitInPage(page, 'the corrected answer', () => {
    const buffer = window.talvik.term.buffer.active;
    return /Name\.:Doe[^x]/.test(buffer.getLine(buffer.baseY + 7).translateToString(false));
  });
  assert.equal(await page.evaluate(() => document.activeElement === window.talvik.term.textarea), true,
               'the terminal kept the focus');
  await tap('Enter');
  const program = h.programScreen('J4\rDoe\r');
  await h.waitForCursor(page, program.cursor.row, program.cursor.column);
  assert.deepEqual(h.cellDifferences(program.cells, await h.pageCells(page)), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});
