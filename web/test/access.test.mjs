// The page for a screen reader and for the keyboard alone: the screen reader's switch puts the
// terminal's text into the accessibility tree and is remembered; the page says what it is, and
// without JavaScript says what it needs; F6 takes the focus out of the terminal (Tab stays the
// form's key, which types spaces) and a click brings it back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as h from './harness.mjs';

h.requireTools();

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

// Every name and value in the page's accessibility tree, as one text.
async function readOut(page) {
  const names = [];
  const walk = node => {
    if (!node) return;
    for (const v of [node.name, node.value, node.description]) if (typeof v === 'string') names.push(v);
    (node.children ?? []).forEach(walk);
  };
  walk(await page.accessibility.snapshot({ interestingOnly: false }));
  return names.join('\n');
}

test('the screen reader mode puts the screen into the accessibility tree and is remembered', async () => {
  const page = await h.openPage(browser, server.url);
  await h.toFirstField(page);
  await h.typeText(page, 'Doe');
  await h.waitForCursor(page, 8, 17);
  const before = await readOut(page);
  assert.ok(before.includes('80 columns and 25 rows'), 'the page says what it is');
  assert.equal(await page.evaluate(() => {
    const input = window.talvik.term.textarea;
    return document.activeElement === input &&
           document.getElementById(input.getAttribute('aria-describedby'))?.id;
  }), 'about', 'the focused terminal is described');
  assert.ok(!before.includes('Last Name'), 'off at first: the screen is not read out');

  await page.click('#reader');
  await h.waitFor(async () => (await readOut(page)).includes('Last Name.:Doe'),
                  { what: 'the field and its answer in the tree' });
  // What is typed next is read out too.
  await page.click('#terminal');
  await h.typeText(page, ' Jr');
  await h.waitFor(async () => (await readOut(page)).includes('Last Name.:Doe Jr'),
                  { what: 'the new letters in the tree' });
  await page.close();

  // A new page of the same site starts with the mode on; switched off, it stays off.
  const again = await h.openPage(browser, server.url);
  assert.equal(await again.$eval('#reader', e => e.checked), true);
  await h.waitForText(again, "Press 'J'");
  await h.waitFor(async () => (await readOut(again)).includes("Press 'J'"), { what: 'the title read out' });
  await again.click('#reader');
  await again.close();
  const third = await h.openPage(browser, server.url);
  assert.equal(await third.$eval('#reader', e => e.checked), false);
  assert.equal(await third.evaluate(() => window.talvik.term.options.screenReaderMode), false);
  assert.deepEqual([...again.errors, ...third.errors], []);
  await third.close();
});

test('without JavaScript the page says what it needs', async () => {
  // The sessions of the pages before have ended.
  await h.waitFor(() => h.childrenOf(server.pid).length === 0, { what: 'no session left' });
  const page = await browser.browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(server.url, { waitUntil: 'load' });
  const text = await page.evaluate(() => document.body.innerText);
  assert.match(text, /needs\s+JavaScript/);
  await new Promise(resolve => setTimeout(resolve, 300));
  assert.equal(h.childrenOf(server.pid).length, 0, 'no session started');
  await page.close();
});

test('F6 leaves the terminal and the focus stays out; Tab types spaces in the form', async () => {
  const page = await h.openPage(browser, server.url);
  await h.toFirstField(page);
  const active = () => page.evaluate(() =>
    document.activeElement === window.talvik.term.textarea ? 'terminal' : document.activeElement.id);
  await h.press(page, 'Tab');
  await h.waitForCursor(page, 8, 22);
  assert.equal(await active(), 'terminal');

  await h.press(page, 'F6');
  const left = await active();
  assert.notEqual(left, 'terminal', 'F6 moved the focus');
  await new Promise(resolve => setTimeout(resolve, 300));
  assert.equal(await active(), left, 'the focus stays where F6 put it');
  // Shift+F6 from the terminal goes the other way: the switch before it.
  await page.click('#terminal');
  await h.waitFor(async () => (await active()) === 'terminal', { what: 'the focus back on a click' });
  await page.keyboard.down('Shift');
  await page.keyboard.press('F6');
  await page.keyboard.up('Shift');
  assert.equal(await active(), 'reader');
  // Tab from the page's controls reaches the terminal, which keeps the focus again.
  await h.press(page, 'Tab');
  assert.equal(await active(), 'terminal');
  await h.typeText(page, 'x');
  await h.waitForCursor(page, 8, 23);
  assert.deepEqual(page.errors, []);
  await page.close();
});
