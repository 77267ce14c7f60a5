// The README's recipe for real use, as written there: its websocketd command and its nginx
// blocks, taken from the README's text and run on 127.0.0.1 with ports, folders and a
// certificate of the test's own. Debian's nginx runs in the foreground with its own
// configuration, prefix, pid file, logs and temporary folders; the machine's nginx is never
// touched.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

export const nginxPath = process.env.NGINX ??
  ['/usr/sbin/nginx', '/usr/bin/nginx'].find(p => fs.existsSync(p)) ?? null;
export const opensslPath = ['/usr/bin/openssl'].find(p => fs.existsSync(p)) ?? null;

// The site's name in the README and the one the tests give it (Chromium maps it to 127.0.0.1).
const readmeSite = 'apply.example.org';
export const site = 'apply.test';

// The README's indented code blocks of the section for real use: the websocketd command, the
// lines for nginx's http block and those for the site's server block.
export function readRecipe() {
  const readme = fs.readFileSync(path.join(h.sourceDir, 'README.md'), 'utf8');
  const start = readme.indexOf('For real use, websocketd');
  if (start < 0) throw new Error('the README has no recipe for real use');
  const blocks = [];
  let block = null;
  for (const line of readme.slice(start).split('\n')) {
    if (line.startsWith('#')) break;  // the next section
    if (line.startsWith('    ')) {
      if (!block) blocks.push(block = []);
      block.push(line.slice(4));
    } else {
      block = null;  // a blank line or text ends a block
    }
  }
  const find = first => {
    const found = blocks.find(b => b[0].startsWith(first));
    if (!found) throw new Error(`the README's recipe has no block starting "${first}"`);
    return found.join('\n').trim();
  };
  return {
    websocketd: find('websocketd '),
    http: find('# nginx, in the http block'),
    server: find('# nginx, in the server block'),
  };
}

// A self-signed certificate for the site, made for this run, and the hash of its key that
// Chromium is told to accept.
export function makeCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  const made = spawnSync(opensslPath, [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${site}`,
    '-addext', `subjectAltName=DNS:${site}`], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const der = spawnSync(opensslPath, ['x509', '-in', cert, '-pubkey', '-noout'], { encoding: 'utf8' });
  const spki = spawnSync(opensslPath, ['pkey', '-pubin', '-outform', 'der'], { input: der.stdout });
  const hash = spawnSync(opensslPath, ['dgst', '-sha256', '-binary'], { input: spki.stdout });
  return { key, cert, spki: hash.stdout.toString('base64'), ca: fs.readFileSync(cert) };
}

// websocketd as the README starts it, with the test's port, program and spool; the sanitizers'
// settings are passed on to the program as in the other tests.
async function startWebsocketd({ command, cwd, spool }) {
  for (let attempt = 0; ; ++attempt) {
    const port = await h.freePort();
    const words = command.replace(/\\\n/g, ' ').split(/\s+/).filter(Boolean);
    const program = words.indexOf('--');
    const args = words.slice(1).map((w, i) => {
      if (w === '--port=8080') return `--port=${port}`;
      if (i === program && /^(\/usr\/bin\/)?talvik$/.test(w)) return h.programPath;
      return w.replace('/var/spool/talvik', spool).replace(readmeSite, site);
    });
    args.splice(program - 1, 0, '--passenv=PATH,LD_LIBRARY_PATH,ASAN_OPTIONS,UBSAN_OPTIONS',
                '--loglevel=error');
    const child = spawn(...h.guarded(h.websocketdPath, args), { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', c => { log += c; });
    const exited = new Promise(resolve => child.once('exit', () => resolve(false)));
    const up = await Promise.race([h.waitFor(() => h.accepts(port), { what: 'websocketd' }), exited]);
    if (up && child.exitCode === null) return { port, pid: child.pid, child, log: () => log, args };
    await h.stopProcess(child);
    if (attempt === 4) throw new Error(`websocketd did not start: ${log}`);
  }
}

// nginx on 127.0.0.1 with the README's blocks in a configuration of the test's own, in front of
// websocketd. Returns the site's address, the certificate, both pids and stop().
export async function startRecipe({ cwd, spool, page = h.pageDir, recipe = readRecipe() }) {
  const prefix = h.temporaryDirectory('nginx');
  const certificate = makeCertificate(prefix);
  const ws = await startWebsocketd({ command: recipe.websocketd, cwd, spool });
  for (const d of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) fs.mkdirSync(path.join(prefix, d));
  const pageRoot = page.endsWith('/') ? page : `${page}/`;
  const ours = text => text.replaceAll('/usr/share/talvik/www/', pageRoot)
    .replaceAll('127.0.0.1:8080', `127.0.0.1:${ws.port}`).replaceAll(readmeSite, site);
  for (let attempt = 0; ; ++attempt) {
    const port = await h.freePort();
    const conf = path.join(prefix, 'nginx.conf');
    fs.writeFileSync(conf, `# The browser test's own nginx: the README's recipe behind a listener of its own.
worker_processes 1;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 256; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path ${prefix}/body;
    proxy_temp_path ${prefix}/proxy;
    fastcgi_temp_path ${prefix}/fastcgi;
    uwsgi_temp_path ${prefix}/uwsgi;
    scgi_temp_path ${prefix}/scgi;
${ours(recipe.http)}
    server {
        listen 127.0.0.1:${port} ssl;
        server_name ${site};
        ssl_certificate ${certificate.cert};
        ssl_certificate_key ${certificate.key};
${ours(recipe.server)}
    }
}
`);
    const child = spawn(...h.guarded(nginxPath, ['-c', conf, '-p', prefix, '-e', `${prefix}/error.log`,
                                                 '-g', 'daemon off;']),
                        { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', c => { log += c; });
    const exited = new Promise(resolve => child.once('exit', () => resolve(false)));
    const up = await Promise.race([h.waitFor(() => h.accepts(port), { what: 'nginx' }), exited]);
    if (up && child.exitCode === null) {
      return {
        port, url: `https://${site}:${port}/apply/`, certificate, websocketd: ws, nginxPid: child.pid,
        nginxLog: () => log + (fs.existsSync(`${prefix}/error.log`) ? fs.readFileSync(`${prefix}/error.log`, 'utf8') : ''),
        tls: { ca: certificate.ca, servername: site },
        // Chromium's options for the site: its name on 127.0.0.1, its certificate accepted.
        browserArgs: [`--host-resolver-rules=MAP ${site} 127.0.0.1`,
                      `--ignore-certificate-errors-spki-list=${certificate.spki}`],
        async stop() {
          await h.stopProcess(child);
          await h.stopProcess(ws.child);
          fs.rmSync(prefix, { recursive: true, force: true });
        },
      };
    }
    await h.stopProcess(child);
    if (attempt === 4) {
      await h.stopProcess(ws.child);
      throw new Error(`nginx did not start: ${log}`);
    }
  }
}
