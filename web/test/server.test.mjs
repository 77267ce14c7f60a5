// The one-line server (web/serve.sh) as a browser and an attacker see it: the headers that keep
// the page out of other sites' frames, stop type guessing and referrers, and have every file
// checked for a newer copy; sessions only for pages of the origins it names, whatever Host a
// request claims (a name made to point at the server, DNS rebinding); and only the page's own
// files: a link put in the page's folder is not followed and no folder is listed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.requireTools();

let dir, spool, page, server;
before(async () => {
  dir = h.sampleCopy();
  spool = h.temporaryDirectory('spool');
  // A copy of the page's folder, with a link to a file outside it and a folder inside it.
  page = h.temporaryDirectory('page');
  for (const name of fs.readdirSync(h.pageDir)) {
    if (fs.statSync(path.join(h.pageDir, name)).isFile()) {
      fs.copyFileSync(path.join(h.pageDir, name), path.join(page, name));
    }
  }
  fs.writeFileSync(path.join(spool, 'secret.txt'), 'not for the web\n');
  fs.symlinkSync(path.join(spool, 'secret.txt'), path.join(page, 'linked.txt'));
  fs.mkdirSync(path.join(page, 'folder'));
  fs.writeFileSync(path.join(page, 'folder', 'inside.txt'), 'inside\n');
  server = await h.startServer({ cwd: dir, spool, page });
});
after(async () => {
  await server?.stop();
  for (const d of [dir, spool, page]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

test('the page and its files come with the security and caching headers', async () => {
  const files = fs.readdirSync(h.pageDir).filter(n => fs.statSync(path.join(h.pageDir, n)).isFile());
  assert.ok(files.includes('index.html') && files.some(n => /^xterm-\d+\.\d+\.\d+\.js$/.test(n)));
  // index.html itself is sent on to its folder, /.
  for (const name of ['', ...files.filter(n => n !== 'index.html')]) {
    const r = await h.request(server.port, `/${name}`);
    assert.equal(r.status, 200, name);
    const policy = r.headers['content-security-policy'] ?? '';
    assert.match(policy, /frame-ancestors 'self'/, name);
    assert.match(policy, /default-src 'none'/, name);
    assert.equal(r.headers['x-content-type-options'], 'nosniff', name);
    assert.equal(r.headers['referrer-policy'], 'no-referrer', name);
    assert.equal(r.headers['cache-control'], 'no-cache', name);
    if (name.endsWith('.js')) assert.match(r.headers['content-type'], /javascript/, name);
    // Asked again with the date it has, the browser keeps its copy.
    const again = await h.request(server.port, `/${name}`,
                                  { headers: { 'If-Modified-Since': r.headers['last-modified'] } });
    assert.equal(again.status, 304, name);
  }
});

test('only the named origins open a session, whatever the Host says', async () => {
  const p = server.port;
  const cases = [
    { host: `127.0.0.1:${p}`, origin: `http://127.0.0.1:${p}`, status: 101 },
    { host: `localhost:${p}`, origin: `http://localhost:${p}`, status: 101 },
    // DNS rebinding: a name of the attacker's pointed at this server; Host and Origin agree.
    { host: `evil.example:${p}`, origin: `http://evil.example:${p}`, status: 403 },
    { host: `127.0.0.1:${p}`, origin: `http://evil.example:${p}`, status: 403 },
    { host: `127.0.0.1:${p}`, origin: `http://127.0.0.1:${p + 1}`, status: 403 },
    { host: `127.0.0.1:${p}`, origin: `https://127.0.0.1:${p}`, status: 403 },
    { host: `127.0.0.1:${p}`, origin: 'null', status: 403 },
  ];
  for (const c of cases) {
    const r = await h.request(p, '/session', { headers: h.upgradeHeaders(c.host, c.origin) });
    assert.equal(r.status, c.status, `Host ${c.host}, Origin ${c.origin}`);
  }
  await h.waitFor(() => h.childrenOf(server.pid).length === 0, { what: 'the two sessions to end' });
});

test('only the page\'s own files are served: no link followed, no folder listed', async () => {
  const cases = [
    { path: '/linked.txt', status: 404 },
    { path: '/folder/', status: 404 },
    { path: '/folder/inside.txt', status: 404 },
    { path: '/nothing.js', status: 404 },
    // Sent on to /secret.txt, which is not there.
    { path: '/../secret.txt', status: 301 },
    { path: '/secret.txt', status: 404 },
  ];
  for (const c of cases) {
    const r = await h.request(server.port, c.path);
    assert.equal(r.status, c.status, c.path);
    assert.ok(!r.body.toString().includes('not for the web'), c.path);
  }
});

test('a test killed from outside leaves no server behind', async () => {
  // A test of its own that starts the server, tells its pids and waits to be killed.
  const script = `
    import * as h from ${JSON.stringify(path.join(h.sourceDir, 'web', 'test', 'harness.mjs'))};
    const s = await h.startServer({ cwd: ${JSON.stringify(dir)}, spool: ${JSON.stringify(spool)} });
    console.log(JSON.stringify([s.scriptPid, s.pid]));
    setInterval(() => {}, 1000);`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', script],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', c => { out += c; });
  const pids = await h.waitFor(() => { try { return JSON.parse(out); } catch { return null; } },
                               { what: 'the server of the killed test' });
  // Alive: there and not a zombie (one whose parent has gone may wait a while to be reaped).
  const alive = pid => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  };
  assert.ok(pids.every(alive));
  child.kill('SIGKILL');
  await h.waitFor(() => !pids.some(alive), { timeout: 10000, what: 'the server to stop' });
});
