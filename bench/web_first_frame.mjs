// The page's first terminal frame beside a plain page on the same server: from the start of
// the navigation to the first frame in which the terminal holds the program's first screen,
// against the first paint of a one-line HTML page served beside it. Each load is cold (a new
// browser context), unthrottled and at 1.6 Mbit/s with 150 ms latency (Chromium's network
// emulation through the DevTools protocol), through the one-line server (web/serve.sh, HTTP)
// and through the README's recipe (nginx with HTTPS and compression). The median of N loads.
// With TALVIK_BENCH_OLD_PAGE=DIR the page in DIR (opening its session at its own address) is
// measured too, served by websocketd alone.
//
//   bash scripts/setup.sh && node bench/web_first_frame.mjs [N]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from '../web/test/harness.mjs';
import * as r from '../web/test/recipe.mjs';

const loads = Number(process.argv[2] ?? 5);
if (!Number.isInteger(loads) || loads < 1 || loads > 50) {
  console.error('usage: node bench/web_first_frame.mjs [N], N from 1 to 50');
  process.exit(2);
}
h.requireTools();

const conditions = [
  { name: 'unthrottled', network: null },
  { name: '1.6 Mbit/s, 150 ms', network: { offline: false, latency: 150,
                                             downloadThroughput: 1.6e6 / 8,
                                             uploadThroughput: 1.6e6 / 8 } },
];

// In every page: the time of the first frame whose terminal holds a character that is not a
// blank, or of the first contentful paint for the plain page.
function watchFirstFrame() {
  window.firstFrame = new Promise(resolve => {
    const look = () => {
      const term = window.talvik?.term;
      if (term) {
        const buffer = term.buffer.active;
        for (let y = 0; y < term.rows; ++y) {
          if (buffer.getLine(buffer.baseY + y)?.translateToString(true).trim()) {
            resolve(performance.now());
            return;
          }
        }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

async function measure(browser, url, network, plain) {
  const context = await browser.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    if (network) await cdp.send('Network.emulateNetworkConditions', network);
    await page.evaluateOnNewDocument(watchFirstFrame);
    let bytes = 0;
    cdp.on('Network.loadingFinished', e => { bytes += e.encodedDataLength; });
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const at = plain
      ? await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
                                   { timeout: 60000 }).then(v => v.jsonValue())
      : await page.evaluate(() => window.firstFrame);
    await page.close();
    return { at, bytes };
  } finally {
    await context.close();
  }
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function run(browser, label, pageUrl, plainUrl) {
  for (const c of conditions) {
    const frames = [];
    const paints = [];
    let bytes = 0;
    for (let i = 0; i < loads; ++i) {
      const f = await measure(browser, pageUrl, c.network, false);
      frames.push(f.at);
      bytes = f.bytes;
      paints.push((await measure(browser, plainUrl, c.network, true)).at);
    }
    if (process.env.TALVIK_BENCH_VERBOSE) {
      console.log(`    frames ${frames.map(v => v.toFixed(0)).join(' ')}; paints ${paints.map(v => v.toFixed(0)).join(' ')}`);
    }
    const frame = median(frames);
    const paint = median(paints);
    console.log(`  ${label}, ${c.name}: first terminal frame ${frame.toFixed(0)} ms, plain page's` +
                ` first paint ${paint.toFixed(0)} ms (${(frame / paint).toFixed(1)}x); page` +
                ` ${(bytes / 1024).toFixed(0)} KiB on the wire`);
  }
}

const dir = h.sampleCopy();
const spool = h.temporaryDirectory('spool');
// The page's folder with the plain page beside it.
const page = h.temporaryDirectory('page');
fs.chmodSync(page, 0o755);
for (const name of fs.readdirSync(h.pageDir)) {
  if (fs.statSync(path.join(h.pageDir, name)).isFile()) {
    fs.copyFileSync(path.join(h.pageDir, name), path.join(page, name));
  }
}
fs.writeFileSync(path.join(page, 'plain.html'),
                 '<!DOCTYPE html><html lang="en"><title>Plain</title><p>A plain page.</p></html>\n');
const servers = [];
let browser = null;
try {
  const one = await h.startServer({ cwd: dir, spool, page });
  servers.push(one);
  const recipe = await r.startRecipe({ cwd: dir, spool, page });
  servers.push(recipe);
  browser = await h.startBrowser({ args: recipe.browserArgs });
  console.log(`first terminal frame, the median of ${loads} cold loads:`);
  await run(browser, 'one-line server (HTTP)', one.url, `${one.url}plain.html`);
  await run(browser, 'recipe (nginx, HTTPS, gzip)', recipe.url, `${recipe.url}plain.html`);

  const old = process.env.TALVIK_BENCH_OLD_PAGE;
  if (old) {
    fs.copyFileSync(path.join(page, 'plain.html'), path.join(old, 'plain.html'));
    const port = await h.freePort();
    const child = spawn(h.websocketdPath, [
      '--address=127.0.0.1', `--port=${port}`, '--binary', '--sameorigin', `--staticdir=${old}`,
      '--loglevel=error', '--', h.programPath, '--stdio', '--charset', 'utf8', '--spool', spool],
      { cwd: dir, stdio: 'ignore' });
    servers.push({ stop: () => h.stopProcess(child) });
    await h.waitFor(() => h.accepts(port), { what: 'websocketd' });
    await run(browser, `the page in ${old} (websocketd alone)`, `http://127.0.0.1:${port}/`,
              `http://127.0.0.1:${port}/plain.html`);
  }
} finally {
  await browser?.close();
  for (const s of servers.reverse()) await s.stop();
  for (const d of [dir, spool, page]) fs.rmSync(d, { recursive: true, force: true });
}
