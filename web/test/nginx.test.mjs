// The README's recipe for real use, run as written there (web/test/recipe.mjs takes it from the
// README): Debian's nginx with HTTPS on 127.0.0.1, a certificate made for the test, in front of
// websocketd. A whole application typed through it in Chromium is spooled byte for byte as the
// program writes it; the files come compressed with the security and caching headers; sessions
// open only for the site's own pages whatever Host is named; one address holds at most its
// share of sessions and then hears "busy"; only the page's own files are served.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import zlib from 'node:zlib';
import * as h from './harness.mjs';
import * as r from './recipe.mjs';

h.requireTools();
if (!r.nginxPath || !r.opensslPath) {
  console.log('missing: nginx or openssl (bash scripts/setup.sh installs them)');
  process.exit(process.env.CI ? 1 : 77);
}

let dir, spool, page, recipe, browser;
before(async () => {
  dir = h.sampleCopy();
  spool = h.temporaryDirectory('spool');
  // The page's files, with a link to a file outside and a folder of its own.
  page = h.temporaryDirectory('page');
  fs.chmodSync(page, 0o755);  // nginx's workers read it under an account of their own
  for (const name of fs.readdirSync(h.pageDir)) {
    if (fs.statSync(path.join(h.pageDir, name)).isFile()) {
      fs.copyFileSync(path.join(h.pageDir, name), path.join(page, name));
    }
  }
  fs.writeFileSync(path.join(spool, 'secret.txt'), 'not for the web\n');
  fs.symlinkSync(path.join(spool, 'secret.txt'), path.join(page, 'linked.txt'));
  fs.mkdirSync(path.join(page, 'folder'));
  fs.writeFileSync(path.join(page, 'folder', 'inside.txt'), 'inside\n');
  recipe = await r.startRecipe({ cwd: dir, spool, page });
  browser = await h.startBrowser({ args: recipe.browserArgs });
});
after(async () => {
  await browser?.close();
  await recipe?.stop();
  for (const d of [dir, spool, page]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const get = (pathname, headers = {}) =>
  h.request(recipe.port, pathname, { tls: recipe.tls, headers: { Host: r.site, ...headers } });

const answers = ['Doe', 'John', '01/02/1963', '12 Harbour Road', 'Port Anders', 'ON', 'K0A 1B0',
                 'The Lighthouse', 'Lantern 2.1', '14400 v.32bis', '24 hours', 'CM,XA',
                 'Harbour 1.0', '1:234/56', '99:1/2, 98:3/4', 'sysop_john@light.example',
                 '555-0100', '555-0199', '2'];

test('an application typed through the recipe over HTTPS is spooled as the program writes it', async () => {
  const tab = await h.openPage(browser, recipe.url);
  assert.equal(await tab.evaluate(() => location.protocol), 'https:');
  await h.waitForText(tab, "Press 'J'");
  await h.typeText(tab, 'J');
  await h.waitForText(tab, 'Please Select A Number (1-5): ');
  await h.typeText(tab, '4');
  await h.press(tab, 'Enter');
  await h.waitForCursor(tab, 8, 14);
  for (const value of answers) await h.typeAnswer(tab, { value, keys: [value] });
  await h.waitForText(tab, 'Did You Enter Your Information Correct? (Y/N): ');
  assert.equal(await tab.evaluate(() => window.talvik.checked()), true,
               'the connection check passes through');
  await h.typeText(tab, 'Y');
  await h.press(tab, 'Enter');
  const files = await h.waitFor(() => {
    const names = fs.readdirSync(spool).filter(n => !n.startsWith('.') && n !== 'secret.txt');
    return names.length > 0 && names;
  }, { timeout: 20000, what: 'the spooled application' });
  assert.equal(files.length, 1);
  const expectedDir = h.sampleCopy();
  try {
    h.programScreen('J4\r' + answers.map(a => a + '\r').join('') + 'Y\r', expectedDir);
    const expected = fs.readFileSync(path.join(expectedDir, 'TALVIK.APP'));
    await h.waitFor(() => fs.readFileSync(path.join(spool, files[0])).length >= expected.length,
                    { what: 'the whole file' });
    assert.deepEqual(fs.readFileSync(path.join(spool, files[0])), expected);
  } finally {
    fs.rmSync(expectedDir, { recursive: true, force: true });
  }
  assert.deepEqual(tab.errors, []);
  await tab.close();
});

test('the files come compressed, with the security headers, kept for good only when versioned', async () => {
  const names = fs.readdirSync(h.pageDir).filter(n => fs.statSync(path.join(h.pageDir, n)).isFile());
  for (const name of ['', ...names.filter(n => n !== 'index.html')]) {
    const res = await get(`/apply/${name}`, { 'Accept-Encoding': 'gzip' });
    assert.equal(res.status, 200, name);
    assert.match(res.headers['content-security-policy'] ?? '', /frame-ancestors 'self'/, name);
    assert.equal(res.headers['x-content-type-options'], 'nosniff', name);
    assert.equal(res.headers['referrer-policy'], 'no-referrer', name);
    const versioned = /-\d+\.\d+\.\d+\.(js|css)$/.test(name);
    assert.equal(res.headers['cache-control'],
                 versioned ? 'public, max-age=31536000, immutable' : 'no-cache', name);
    const file = fs.readFileSync(path.join(h.pageDir, name || 'index.html'));
    if (file.length > 1000) {
      assert.equal(res.headers['content-encoding'], 'gzip', name);
      assert.deepEqual(zlib.gunzipSync(res.body), file, name);
      assert.ok(res.body.length < file.length / 2, `${name}: ${res.body.length} of ${file.length}`);
    }
  }
});

test('only the site\'s own pages open a session, whatever the Host says', async () => {
  const p = recipe.port;
  const cases = [
    { host: r.site, origin: `https://${r.site}:${p}`, status: 101 },
    { host: `evil.example:${p}`, origin: `https://evil.example:${p}`, status: 403 },
    { host: r.site, origin: `https://evil.example:${p}`, status: 403 },
    { host: r.site, origin: `http://${r.site}:${p}`, status: 403 },
  ];
  for (const c of cases) {
    const res = await h.request(p, '/apply/session',
                                { tls: recipe.tls, headers: h.upgradeHeaders(c.host, c.origin) });
    assert.equal(res.status, c.status, `Host ${c.host}, Origin ${c.origin}`);
  }
});

test('one address holds at most four sessions, and the next one hears busy', async () => {
  // The sessions of the tests before have ended (nginx counts a connection until then).
  await h.waitFor(() => h.childrenOf(recipe.websocketd.pid).length === 0,
                  { what: 'the sessions before to end' });
  const held = [];
  const origin = `https://${r.site}:${recipe.port}`;
  for (let i = 0; i < 4; ++i) {
    held.push(await new Promise((resolve, reject) => {
      const req = https.request({
        host: '127.0.0.1', port: recipe.port, path: '/apply/session', ...recipe.tls,
        headers: h.upgradeHeaders(r.site, origin) });
      req.on('upgrade', (res, socket) => resolve(() => socket.destroy()));
      req.on('response', res => reject(new Error(`refused: ${res.statusCode}`)));
      req.on('error', reject);
      req.end();
    }));
  }
  try {
    const tab = await h.openPage(browser, recipe.url, { connect: false });
    assert.equal(await h.endText(tab), 'The application is busy: please try again in a minute.');
    held.pop()();
    await h.waitFor(async () => (await get('/apply/session')).status !== 429,
                    { what: 'a place to come free' });
    await tab.click('#again');
    await tab.waitForFunction(() => window.talvik.connected(), { timeout: 20000 });
    await h.waitForText(tab, "Press 'J'");
    await tab.close();
  } finally {
    for (const close of held) close();
  }
});

test('only the page\'s own files are served: no link followed, no folder listed, no 500', async () => {
  const cases = [
    // nginx refuses a link and a folder without an index with 403.
    { path: '/apply/linked.txt', status: [403, 404] },
    { path: '/apply/folder/', status: [403, 404] },
    { path: '/apply/nothing.js', status: [404] },
    { path: '/apply/%00', status: [400, 404] },
    { path: `/apply/${'a'.repeat(5000)}`, status: [404, 414] },
    // Taken as /secret.txt, outside the recipe's locations.
    { path: '/apply/../secret.txt', status: [400, 403, 404] },
  ];
  for (const c of cases) {
    const res = await get(c.path);
    assert.ok(c.status.includes(res.status), `${c.path.slice(0, 40)}: ${res.status}`);
    assert.ok(!res.body.toString().includes('not for the web'), c.path);
  }
});
