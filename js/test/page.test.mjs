// The example page in headless Chromium: pick a WAV, encode it in the
// worker, check the file it offers, and keep a screenshot of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile, writeFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, normalize, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { signal, wav, decode, haveMpg123 } from './support.mjs';

const root = normalize(join(dirname(fileURLToPath(import.meta.url)), '..', '..'));

function findBrowser() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* not this one */ }
  }
  return null;
}

let puppeteer = null;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch { /* devDependency not installed */ }
const browserPath = findBrowser();
const skip = !puppeteer ? 'puppeteer-core not installed (npm ci)' : !browserPath ? 'no Chromium found' :
  !haveMpg123 ? 'mpg123 not installed' : false;

const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };

// A static file server on the repository, as any would serve the page.
function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!path.startsWith(root + '/')) return res.writeHead(403).end();
    try {
      const body = await readFile(path);
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the page encodes a picked file in a worker', { skip, timeout: 120000 }, async () => {
  const server = await serve();
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  // Chromium refuses to start as root without this; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: browserPath, args, headless: true });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/examples/web/index.html`);
    const frames = 44100 * 3 + 123;
    const pcm = signal(44100, 2, frames, 3);
    const dir = await mkdtemp(join(tmpdir(), 'mp3page-'));
    try {
      const input = join(dir, 'tones.wav');
      await writeFile(input, wav(pcm, 44100, 2));
      await (await page.$('#file')).uploadFile(input);
      await page.click('#encode');
      await page.waitForFunction(() => document.body.dataset.state, { timeout: 90000 });
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'done',
      await page.evaluate(() => document.getElementById('status').textContent));
    const b64 = await page.evaluate(async () => {
      const blob = await (await fetch(document.getElementById('download').href)).blob();
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    });
    const decoded = decode(Buffer.from(b64, 'base64'));
    assert.equal(decoded.length, pcm.length, 'the offered file decodes to the input length');
    assert.deepEqual(errors, []);
    const shots = process.env.MP3_SCREENSHOT_DIR ?? join(root, 'js', 'build');
    await mkdir(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'web-example.png'), fullPage: true });
    assert.ok(existsSync(join(shots, 'web-example.png')));
  } finally {
    await browser.close();
    server.close();
  }
});
