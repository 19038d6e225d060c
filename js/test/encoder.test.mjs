import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { createEncoder, encodeAll, version, simdSupported, EncoderError } from '../src/index.mjs';
import { signal, wav, withTemp, decode, haveMpg123, snrDb } from './support.mjs';

const equalBytes = (a, b, what) => assert.ok(Buffer.from(a).equals(Buffer.from(b)), what);

test('streams decode to exactly the input, at three rates', { skip: !haveMpg123 && 'mpg123 not installed' }, async () => {
  for (const [rate, channels] of [[44100, 2], [22050, 1], [8000, 1]]) {
    const pcm = signal(rate, channels, Math.round(rate * 1.3) + 7);
    const out = decode(await encodeAll(pcm, { sampleRate: rate, channels }));
    assert.equal(out.length, pcm.length, `${rate} Hz: decoded length`);
    assert.ok(snrDb(pcm, out) > 10, `${rate} Hz: the decode follows the input`);
  }
});

test('the same bytes however the input is cut into calls', async () => {
  const pcm = signal(44100, 2, 30000);
  const whole = await encodeAll(pcm, {});
  const enc = await createEncoder({});
  const parts = [enc.infoFrame()];
  for (let at = 0, step = 1; at < pcm.length / 2; at += step, step = step * 3 + 1)
    parts.push(enc.encode(pcm.subarray(at * 2, Math.min(pcm.length, (at + step) * 2))));
  parts.push(enc.finish());
  const chunked = Buffer.concat(parts.map((p) => Buffer.from(p)));
  chunked.set(enc.infoFrame(), 0);
  enc.close();
  equalBytes(chunked, whole, 'chunked and whole');
});

// binary32 to 16 bits as a double evaluation: x * 32768 rounded to nearest
// with ties to even, held to full scale, NaN as 0.
function reference16(f) {
  if (Number.isNaN(f)) return 0;
  const v = f * 32768;
  let r = Math.round(v);
  if (r - v === 0.5 && r % 2 !== 0) r -= 1; // Math.round breaks ties upwards
  return Math.max(-32768, Math.min(32767, r));
}

test('float and planar input give the bytes of the same int16 signal; floats clip, never wrap', async () => {
  const frames = 5000;
  const special = [1.75, -1.5, NaN, Infinity, -Infinity, 1e-45, -1e-40, 0.5 / 32768, 1.5 / 32768, -2.5 / 32768,
    32767.5 / 32768, -0.999];
  const ints = new Int16Array(frames * 2);
  const floats = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    floats[2 * i] = i % 3 === 0 ? special[i % special.length] : Math.sin(i / 7) * 1.3;
    floats[2 * i + 1] = ((i * 37) % 2000 - 1000) / 32768;
    ints[2 * i] = reference16(floats[2 * i]);
    ints[2 * i + 1] = reference16(floats[2 * i + 1]);
  }
  const ref = await encodeAll(ints, {});
  equalBytes(await encodeAll(floats, {}), ref, 'float interleaved');
  equalBytes(await encodeAll(Float64Array.from(floats), {}), ref, 'float64 interleaved');
  const planes = (arr, Type) => [0, 1].map((c) => Type.from({ length: frames }, (_, i) => arr[2 * i + c]));
  equalBytes(await encodeAll(planes(ints, Int16Array), {}), ref, 'int16 planar');
  equalBytes(await encodeAll(planes(floats, Float32Array), {}), ref, 'float planar');
  const enc = await createEncoder({});
  enc.encode(floats);
  const held = Array.from(floats).filter((f) => Math.abs(f) * 32768 >= 32767.5 && !(f * 32768 === -32768)).length;
  assert.equal(enc.clipped, held, 'clipped samples counted');
  assert.ok(enc.delay > 0);
  enc.close();
});

test('bad configurations throw with the library texts', async () => {
  const cases = [
    [{ sampleRate: 44000 }, /rate/i],
    [{ channels: 3 }, /channel/i],
    [{ bitRate: 100000 }, /bit rate/i],
    [{ quality: 12 }, /quality|level/i],
  ];
  for (const [options, text] of cases) {
    await assert.rejects(createEncoder(options), (e) => e instanceof EncoderError && text.test(e.message) && e.code > 0,
      JSON.stringify(options));
  }
  await assert.rejects(createEncoder({ mode: 'dual' }), TypeError);
  const enc = await createEncoder({});
  enc.finish();
  assert.throws(() => enc.encode(new Int16Array(4)), EncoderError);
  enc.close();
  assert.throws(() => enc.finish(), EncoderError);
});

test('the SIMD and plain modules give the same bytes', { skip: !simdSupported() && 'no WASM SIMD here' }, async () => {
  for (const options of [{}, { quality: 2 }, { sampleRate: 22050, channels: 1, bitRate: 40000, abr: true }]) {
    const pcm = signal(options.sampleRate ?? 44100, options.channels ?? 2, 20000);
    equalBytes(await encodeAll(pcm, { ...options, simd: true }), await encodeAll(pcm, { ...options, simd: false }),
      JSON.stringify(options));
  }
});

// MP3_NATIVE_ENCODE names the native stream-API example program
// (examples/encode_wav.c: WAV in, default configuration, kbit/s argument).
const native = process.env.MP3_NATIVE_ENCODE;
test('the same bytes as the native library', { skip: !native && 'MP3_NATIVE_ENCODE not set' }, async () => {
  for (const [rate, channels, kbps] of [[44100, 2, 128], [22050, 1, 48], [8000, 2, 24]]) {
    const pcm = signal(rate, channels, 25000, 7);
    const ref = withTemp((dir) => {
      writeFileSync(join(dir, 'in.wav'), wav(pcm, rate, channels));
      execFileSync(native, [join(dir, 'in.wav'), join(dir, 'out.mp3'), String(kbps)]);
      return readFileSync(join(dir, 'out.mp3'));
    });
    for (const simd of [false, true].filter((s) => !s || simdSupported()))
      equalBytes(await encodeAll(pcm, { sampleRate: rate, channels, bitRate: kbps * 1000, simd }), ref,
        `${rate} Hz ${channels} ch, simd ${simd}`);
  }
});

test('the CommonJS entry and the package version', async () => {
  const require = createRequire(import.meta.url);
  const cjs = require('../src/index.cjs');
  const pcm = signal(44100, 2, 3000);
  equalBytes(await cjs.encodeAll(pcm, {}), await encodeAll(pcm, {}), 'CommonJS and ES module');
  const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url)));
  assert.equal(await version(), pkg.version);
});
