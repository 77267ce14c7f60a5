// A whole application in headless Chromium through websocketd, typed as a person would, with the
// editing keys and a paste: the review page cell for cell as the program's own screen, and the
// spooled file byte for byte the TALVIK.APP that the program writes for the same answers.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.requireTools();

// In the order the program asks, each with the keys that type it: text to type, a key to press
// or text to paste. Every editing key of the line editor is used at least once.
const answers = [
  { value: 'Doe', keys: ['oe', { press: 'Home' }, { press: 'Insert' }, 'D'] },
  { value: 'John', keys: ['Johnx', { press: 'Backspace' }] },
  { value: '01/02/1963', keys: ['01/002/1963', { press: 'End' }, { press: 'ArrowLeft', times: 8 },
                                { press: 'Delete' }] },
  // Ctrl+V is the browser's paste: it sends no key of its own (an empty clipboard pastes nothing).
  { value: '12 Harbour Road', keys: [{ ctrl: 'v' }, { paste: '12 Harbour Road' }] },
  { value: 'Port Anders', keys: ['Port Andrs', { press: 'ArrowLeft', times: 2 }, { press: 'Insert' }, 'e'] },
  { value: 'ON', keys: ['OX', { press: 'Backspace' }, 'N'] },
  { value: 'K0A 1B0', keys: ['K0A 1B0', { press: 'Home' }, { press: 'End' }] },
  { value: 'The Lighthouse', keys: ['Lighthouse', { press: 'Home' }, { press: 'Insert' }, 'The '] },
  { value: 'Lantern 2.1', keys: ['Lantern 2.0', { press: 'Backspace' }, '1'] },
  { value: '14400 v.32bis', keys: ['14400 v32bis', { press: 'ArrowLeft', times: 5 },
                                   { press: 'Insert' }, '.'] },
  { value: '24 hours', keys: ['24 hours'] },
  { value: 'CM,XA', keys: ['CM,,XA', { press: 'ArrowLeft', times: 3 }, { press: 'Delete' }] },
  { value: 'Harbour 1.0', keys: ['Harbour 1.0'] },
  { value: '1:234/56', keys: ['1:234/56'] },
  { value: '99:1/2, 98:3/4', keys: ['99:1/2, 98:3/4'] },
  { value: 'sysop_john@light.example', keys: ['sysop_john@light.example'] },
  { value: '555-0100', keys: ['555-0100'] },
  { value: '555-0199', keys: ['555-0199'] },
  { value: '2', keys: ['3', { press: 'Backspace' }, '2'] },
];

// The keys of the whole application for the screen driver: plain characters.
const plainKeys = 'J4\r' + answers.map(a => a.value + '\r').join('');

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

test('an application typed in the browser is reviewed, saved and spooled as the program writes it', async () => {
  const page = await h.openPage(browser, server.url);
  await h.waitForText(page, "Press 'J'");
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ');
  await h.typeText(page, '4');
  await h.press(page, 'Enter');
  await h.waitForCursor(page, 8, 14);

  for (const answer of answers) await h.typeAnswer(page, answer);
  await h.waitForText(page, 'Did You Enter Your Information Correct? (Y/N): ');

  // The review page: every cell as the program's own screen holds it after the same answers.
  const review = h.programScreen(plainKeys);
  await h.waitForCursor(page, review.cursor.row, review.cursor.column);
  assert.deepEqual(h.cellDifferences(review.cells, await h.pageCells(page)), []);

  await h.typeText(page, 'Y');
  await h.press(page, 'Enter');
  const files = await h.waitFor(() => {
    const names = fs.readdirSync(spool).filter(n => !n.startsWith('.'));
    return names.length > 0 && names;
  }, { timeout: 20000, what: 'the spooled application' });
  assert.equal(files.length, 1);

  // What the program writes as TALVIK.APP for the same answers, from the screen driver.
  const expectedDir = h.sampleCopy();
  try {
    h.programScreen(plainKeys + 'Y\r', expectedDir);
    const expected = fs.readFileSync(path.join(expectedDir, 'TALVIK.APP'));
    await h.waitFor(() => fs.readFileSync(path.join(spool, files[0])).length >= expected.length,
                    { what: 'the whole file' });
    assert.deepEqual(fs.readFileSync(path.join(spool, files[0])), expected);
  } finally {
    fs.rmSync(expectedDir, { recursive: true, force: true });
  }
  assert.deepEqual(fs.readdirSync(dir).filter(n => /^talvik\.app$/i.test(n)), [],
                   'nothing is written beside the pictures');
  assert.deepEqual(page.errors, []);
  await page.close();
});
