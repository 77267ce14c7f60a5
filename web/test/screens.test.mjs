// The screens in the browser as the program holds them: the menu and the first question page,
// cell for cell (glyph, foreground, background, blinking) against the program's own TextScreen,
// and in the screenshot every background colour in its VGA value. Blinking characters blink.
// The screenshots are kept in TALVIK_SCREENSHOT_DIR (the build folder unless set; docs/ holds
// the ones the README shows).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.requireTools();

const screenshotDir = process.env.TALVIK_SCREENSHOT_DIR ?? path.join(h.binaryDir, 'web-screenshots');
const vga = ['#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa'];

let dir, spool, server, browser;
before(async () => {
  dir = h.sampleCopy();
  spool = h.temporaryDirectory('spool');
  server = await h.startServer({ cwd: dir, spool });
  browser = await h.startBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  for (const d of [dir, spool]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

// The colour of the screenshot's pixel at the middle of each cell asked for, as #rrggbb.
async function pixelColours(page, png, cells) {
  return page.evaluate(async (data, wanted) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const screen = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    const scale = image.width / document.documentElement.clientWidth;
    return wanted.map(({ row, column }) => {
      const x = (screen.left + (column - 0.5) * screen.width / 80) * scale;
      const y = (screen.top + (row - 0.5) * screen.height / 25) * scale;
      const [r, g, b] = context.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
      return '#' + [r, g, b].map(v => v.toString(16).padStart(2, '0')).join('');
    });
  }, png, cells);
}

async function checkScreen(page, name, keys) {
  const program = h.programScreen(keys);
  await h.waitForCursor(page, program.cursor.row, program.cursor.column);
  assert.deepEqual(h.cellDifferences(program.cells, await h.pageCells(page)), [], name);

  // One blank cell of every background colour the screen has: its pixel is that VGA colour.
  const byColour = new Map();
  program.cells.forEach((row, r) => row.forEach((cell, c) => {
    const bg = (cell.attr >> 4) & 7;
    if (cell.glyph === ' ' && !byColour.has(bg)) byColour.set(bg, { row: r + 1, column: c + 1 });
  }));
  // The cursor and the blink of the screen stand still for the picture.
  await page.evaluate(() => {
    window.talvik.term.options.cursorBlink = false;
  });
  await new Promise(resolve => setTimeout(resolve, 300));
  fs.mkdirSync(screenshotDir, { recursive: true });
  const element = await page.$('main');
  fs.writeFileSync(path.join(screenshotDir, `web-${name}.png`), await element.screenshot());
  const full = await page.screenshot({ encoding: 'base64' });
  const cells = [...byColour.values()];
  const colours = await pixelColours(page, full, cells);
  assert.deepEqual(colours, [...byColour.keys()].map(bg => vga[bg]),
                   `background pixels of ${name} at ${JSON.stringify(cells)}`);
  await page.evaluate(() => { window.talvik.term.options.cursorBlink = true; });
}

test('the menu and the first question page hold the program\'s cells and show its colours', async () => {
  const page = await h.openPage(browser, server.url);
  assert.equal(await page.evaluate(() => window.talvik.renderer()), 'webgl',
               'the box and block characters are drawn by the terminal itself');
  await h.waitForText(page, "Press 'J'");
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ');
  await checkScreen(page, 'menu', 'J');
  await h.typeText(page, '4');
  await h.press(page, 'Enter');
  await checkScreen(page, 'ques1', 'J4\r');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('blinking characters are covered in their background colour every other half second', async () => {
  const page = await h.openPage(browser, server.url);
  // Once the program has ended nothing else draws: drawn in the page only, on a clear screen,
  // brown on red, blinking, then steady white on blue.
  await h.waitForText(page, "Press 'J'");
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ');
  await h.typeText(page, '5');
  await h.press(page, 'Enter');
  await h.waitInPage(page, 'the end', () => !document.getElementById('ended').hidden);
  await page.evaluate(() => new Promise(resolve => window.talvik.term.write(
    '\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;5;33;41mBLINK\x1b[0;37;44m steady', resolve)));
  const coverOf = () => {
    const elements = document.querySelectorAll('.talvik-blink');
    if (elements.length !== 1) return null;
    const box = elements[0].getBoundingClientRect();
    const screen = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    return { colour: getComputedStyle(elements[0]).backgroundColor,
             columns: Math.round(box.width / (screen.width / 80)),
             column: Math.round((box.left - screen.left) / (screen.width / 80)) + 1 };
  };
  await page.evaluate(`window.coverOf = ${coverOf}`);
  await h.waitInPage(page, 'the cover of five columns', () => window.coverOf()?.columns === 5);
  const cover = await page.evaluate(coverOf);
  assert.deepEqual(cover, { colour: 'rgb(170, 0, 0)', columns: 5, column: 1 });
  // Shown and hidden in turn.
  const seen = new Set();
  for (let i = 0; i < 20 && seen.size < 2; ++i) {
    seen.add(await page.evaluate(() =>
      getComputedStyle(document.querySelector('.talvik-blink')).visibility));
    await new Promise(resolve => setTimeout(resolve, 60));
  }
  assert.deepEqual([...seen].sort(), ['hidden', 'visible']);
  // When the blinking characters are gone, so is the cover.
  await page.evaluate(() => new Promise(resolve =>
    window.talvik.term.write('\x1b[1;1H\x1b[0m     ', resolve)));
  await h.waitInPage(page, 'no cover', () => document.querySelectorAll('.talvik-blink').length === 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
