// Encodes the decoded channels in slices so that the page can show progress.
import { createEncoder } from '../../js/src/index.mjs';

const SLICE = 44100; // sample frames between progress reports

self.onmessage = async ({ data }) => {
  const { channels, options } = data;
  let enc;
  try {
    enc = await createEncoder(options);
    const parts = [enc.infoFrame()];
    const frames = channels[0].length;
    for (let at = 0; at < frames; at += SLICE) {
      parts.push(enc.encode(channels.map((c) => c.subarray(at, Math.min(frames, at + SLICE)))));
      self.postMessage({ progress: Math.min(frames, at + SLICE) / frames });
    }
    parts.push(enc.finish());
    const mp3 = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let pos = 0;
    for (const p of parts) { mp3.set(p, pos); pos += p.length; }
    mp3.set(enc.infoFrame(), 0); // the final Info frame: counts, seek table, delay, padding
    self.postMessage({ mp3 }, [mp3.buffer]);
  } catch (e) {
    self.postMessage({ error: e.message });
  } finally {
    enc?.close();
  }
};
