// Times the npm package against another JavaScript MP3 encoder on the same
// 10 s of 44.1 kHz stereo at 128 kbit/s, in one run, and checks each
// output's decoded length with mpg123.
//   node bench/js_compare.mjs [PEER_MODULE]
// PEER_MODULE: an ES module exporting Mp3Encoder(channels, rate, kbps) with
// encodeBuffer(left, right) and flush() returning byte arrays, installed by
// the caller (it is not part of this project). Without it only the package
// is timed.
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { createEncoder, moduleMemoryBytes } from '../js/src/index.mjs';
import { signal, decode, haveMpg123 } from '../js/test/support.mjs';

const RATE = 44100, SECONDS = 10, KBPS = 128, BLOCK = 1152 * 10;
const pcm = signal(RATE, 2, RATE * SECONDS, 11);
const planes = [0, 1].map((c) => Int16Array.from({ length: pcm.length / 2 }, (_, i) => pcm[2 * i + c]));

function best(fn, runs = 3) {
  let t = Infinity, out;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    out = fn();
    t = Math.min(t, performance.now() - t0);
  }
  return { ms: t, out };
}

const join = (parts) => Buffer.concat(parts.map((p) => Buffer.from(p.buffer ?? p, p.byteOffset ?? 0, p.byteLength ?? p.length)));

async function ours(simd) {
  // Encoders are created ahead of the timed runs (creation is asynchronous
  // and loads the module once).
  const encs = [];
  for (let i = 0; i < 3; i++) encs.push(await createEncoder({ bitRate: KBPS * 1000, simd }));
  const r = best(() => {
    const enc = encs.shift();
    const parts = [enc.infoFrame()];
    for (let at = 0; at < pcm.length; at += BLOCK * 2) parts.push(enc.encode(pcm.subarray(at, at + BLOCK * 2)));
    parts.push(enc.finish());
    const file = join(parts);
    file.set(enc.infoFrame(), 0);
    enc.close();
    return file;
  });
  return r;
}

async function peer(path) {
  const mod = await import(pathToFileURL(path).href);
  return best(() => {
    const enc = new mod.Mp3Encoder(2, RATE, KBPS);
    const parts = [];
    for (let at = 0; at < planes[0].length; at += BLOCK)
      parts.push(enc.encodeBuffer(planes[0].subarray(at, at + BLOCK), planes[1].subarray(at, at + BLOCK)));
    parts.push(enc.flush());
    return join(parts.filter((p) => p.length));
  });
}

const rows = [];
for (const simd of [true, false]) rows.push([`package, ${simd ? 'WASM SIMD' : 'plain WASM'}`, await ours(simd)]);
if (process.argv[2]) rows.push(['peer: ' + process.argv[2], await peer(process.argv[2])]);

const input = pcm.length / 2;
console.log(`10 s of 44.1 kHz stereo at ${KBPS} kbit/s, best of 3 runs; input ${input} sample frames`);
for (const [name, r] of rows) {
  const got = haveMpg123 ? decode(r.out).length / 2 : NaN;
  console.log(`${name.padEnd(60)} ${r.ms.toFixed(1).padStart(8)} ms  ${String(r.out.length).padStart(7)} bytes  decodes to ${got} (${got - input >= 0 ? '+' : ''}${got - input})`);
}
if (rows.length > 2) console.log(`speed-up over the peer: ${(rows[2][1].ms / rows[0][1].ms).toFixed(1)}x (SIMD), ${(rows[2][1].ms / rows[1][1].ms).toFixed(1)}x (plain)`);
for (const f of ['mp3enc_simd.mjs', 'mp3enc_plain.mjs']) {
  const b = readFileSync(new URL(`../js/dist/${f}`, import.meta.url));
  console.log(`${f}: ${b.length} bytes, ${gzipSync(b, { level: 9 }).length} gzipped`);
}
const one = await createEncoder({ bitRate: KBPS * 1000 });
console.log(`WebAssembly memory with one encoder open: ${moduleMemoryBytes()} bytes`);
one.close();
