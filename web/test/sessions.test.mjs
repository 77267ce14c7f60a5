// Sessions in the browser: every tab a program of its own; a tab closed in the middle of a field
// ends its program with nothing spooled and nothing left running; the end of a session (the
// program ended, the idle limit) is shown on the page, which starts a new one on request.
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

// The processes working in the folder of the screens, the server aside.
const programsIn = folder => h.processesIn(folder).filter(pid =>
  pid !== server.pid && pid !== server.scriptPid);

const ended = page => page.evaluate(() => !document.getElementById('ended').hidden);

test('two tabs are two programs, and a tab closed in a field leaves nothing behind', async () => {
  const first = await h.openPage(browser, server.url);
  const second = await h.openPage(browser, server.url);
  await h.toFirstField(first);
  await h.typeText(first, 'Do');
  await h.waitForCursor(first, 8, 16);
  // The second tab is still at the title: the first one's keys went to the first one's program.
  await h.waitForText(second, "Press 'J'");
  assert.ok(!(await h.screenText(second)).join('\n').includes('Last Name'));
  const programs = await h.waitFor(() => {
    const pids = h.childrenOf(server.pid);
    return pids.length === 2 && pids;
  }, { what: 'two programs' });
  assert.equal(programsIn(dir).length, 2);

  await first.close();
  await h.waitFor(() => h.childrenOf(server.pid).length === 1, { what: 'the first program to end' });
  // The other session goes on as it was.
  await h.typeText(second, 'J');
  await h.waitForText(second, 'Please Select A Number (1-5): ');
  await second.close();
  await h.waitFor(() => h.childrenOf(server.pid).length === 0 && programsIn(dir).length === 0,
                  { what: 'every program to end' });
  for (const pid of programs) assert.ok(!fs.existsSync(`/proc/${pid}`), `process ${pid} is gone`);
  assert.deepEqual(fs.readdirSync(spool), [], 'nothing is spooled');
  assert.deepEqual(fs.readdirSync(dir).filter(n => /^talvik\.app/i.test(n) || n.startsWith('.')), []);
});

test('the end of the program is shown, and the page starts a new session on request', async () => {
  const page = await h.openPage(browser, server.url);
  await h.waitForText(page, "Press 'J'");
  await h.typeText(page, 'J');
  await h.waitForText(page, 'Please Select A Number (1-5): ');
  await h.typeText(page, '5');
  await h.press(page, 'Enter');
  await h.waitFor(() => ended(page), { timeout: 20000, what: 'the end to be shown' });
  assert.equal(await page.$eval('#ended-text', e => e.textContent), 'The session has ended.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
  // Keys after the end go nowhere.
  await h.typeText(page, 'x');

  await page.click('#again');
  await page.waitForFunction(() => window.talvik.connected(), { timeout: 20000 });
  assert.equal(await ended(page), false);
  await h.waitForText(page, "Press 'J'");
  assert.equal(await page.evaluate(() => document.activeElement === window.talvik.term.textarea), true,
               'the terminal has the focus again');
  await page.close();
  await h.waitFor(() => h.childrenOf(server.pid).length === 0, { what: 'the program to end' });
  assert.deepEqual(page.errors, []);
});

test('the focus stays on the terminal while the session lasts', async () => {
  const page = await h.openPage(browser, server.url);
  const focused = () => page.evaluate(() => document.activeElement === window.talvik.term.textarea);
  await h.waitFor(focused, { what: 'the focus on the terminal' });
  await page.click('h1');
  await page.click('#help');
  await h.waitFor(focused, { what: 'the focus back on the terminal' });
  await page.close();
});

test('a session idle for too long ends, and the page says so', async () => {
  const idleServer = await h.startServer({ cwd: dir, spool, idle: 2 });
  try {
    const page = await h.openPage(browser, idleServer.url);
    await h.waitForText(page, "Press 'J'");
    await h.typeText(page, 'J');
    await h.waitForText(page, 'Please Select A Number (1-5): ');
    await h.waitFor(() => ended(page), { timeout: 20000, what: 'the idle end to be shown' });
    assert.equal(await page.$eval('#ended-text', e => e.textContent), 'The session has ended.');
    // What the program drew last, its notice of the idle limit (the line end after it moves
    // the screen up a row), stays on the screen, and the page offers to start again.
    const rows = await h.screenText(page);
    assert.ok(rows.slice(23).some(row => row.startsWith('No key for 2 seconds: the session has ended.')),
              rows.slice(22).join('\n'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
    await h.waitFor(() => h.childrenOf(idleServer.pid).length === 0, { what: 'the program to end' });
    await page.close();
  } finally {
    await idleServer.stop();
  }
  assert.deepEqual(fs.readdirSync(spool), []);
});
