// Test helpers: deterministic signals, WAV files, and decoding with the
// mpg123 command-line decoder (libmpg123, gapless: it reads the Info frame).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Tones and a little noise from an LCG, interleaved int16; identical on every run.
export function signal(rate, channels, frames, seed = 1) {
  const out = new Int16Array(frames * channels);
  let x = seed >>> 0;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
      const noise = ((x >>> 16) - 32768) / 32768;
      const t = i / rate;
      const v = 0.4 * Math.sin(2 * Math.PI * (440 + 110 * c) * t) + 0.2 * Math.sin(2 * Math.PI * 1234 * t) + 0.05 * noise;
      out[i * channels + c] = Math.round(v * 32767);
    }
  }
  return out;
}

export function wav(samples, rate, channels) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * channels * 2, 28);
  h.writeUInt16LE(channels * 2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

export function withTemp(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'mp3js-'));
  try {
    return fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const haveMpg123 = spawnSync('mpg123', ['--version']).status === 0;

// Decoded samples, interleaved int16, in the stream's channel count.
export function decode(mp3) {
  return withTemp((dir) => {
    const path = join(dir, 'in.mp3');
    writeFileSync(path, mp3);
    const raw = execFileSync('mpg123', ['-q', '-e', 's16', '-s', path], { maxBuffer: 1 << 28 });
    return new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
  });
}

export function snrDb(ref, test) {
  let s = 0, e = 0;
  for (let i = 0; i < ref.length; i++) {
    s += ref[i] * ref[i];
    e += (ref[i] - test[i]) ** 2;
  }
  return 10 * Math.log10(s / Math.max(e, 1));
}
