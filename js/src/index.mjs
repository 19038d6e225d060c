// MP3 encoding in WebAssembly: createEncoder() returns an encoder for one
// stream. The module is embedded in this package (no fetch of a separate
// file), and its SIMD build is used where the engine supports WASM SIMD.
import createPlain from '../dist/mp3enc_plain.mjs';
import createSimd from '../dist/mp3enc_simd.mjs';

// The smallest module that uses a SIMD instruction (i8x16.splat): engines
// without SIMD reject it.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // magic, version
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // type: () -> v128
  0x03, 0x02, 0x01, 0x00, // one function of that type
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b, // i32.const 0; i8x16.splat; end
]);

export function simdSupported() {
  try {
    return typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

const modules = new Map();

function loadModule(simd) {
  const key = simd ? 'simd' : 'plain';
  if (!modules.has(key)) modules.set(key, (simd ? createSimd : createPlain)().then((m) => {
    modules.set(key, m);
    return m;
  }));
  return Promise.resolve(modules.get(key));
}

const MODES = { joint: 0, stereo: 1, mono: 2 };
const CHUNK = 4096; // sample frames per library call

// mp3_stream_config: nine int32 fields in this order.
const CONFIG_FIELDS = ['sample_rate', 'channels', 'bit_rate', 'mode', 'vbr', 'quality', 'lowpass_hz', 'profile',
  'source_rate'];

class EncoderError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'EncoderError';
    this.code = code;
  }
}

function check(m, err) {
  if (err !== 0) throw new EncoderError(m.UTF8ToString(m._mp3_stream_strerror(err)), err);
}

function writeConfig(m, ptr, options) {
  m._mp3_stream_config_default(ptr);
  const cfg = {};
  CONFIG_FIELDS.forEach((f, i) => { cfg[f] = m.HEAP32[(ptr >> 2) + i]; });
  const set = (field, value) => {
    if (value === undefined) return;
    if (!Number.isInteger(value)) throw new TypeError(`${field} must be an integer`);
    cfg[field] = value;
  };
  set('sample_rate', options.sampleRate);
  set('channels', options.channels);
  if (options.quality !== undefined) {
    set('quality', options.quality);
    cfg.vbr = 2;
  }
  if (options.bitRate !== undefined) {
    set('bit_rate', options.bitRate);
    if (options.abr) cfg.vbr = 1;
  }
  if (options.mode !== undefined) {
    if (!(options.mode in MODES)) throw new TypeError(`mode must be one of ${Object.keys(MODES).join(', ')}`);
    cfg.mode = MODES[options.mode];
  }
  set('lowpass_hz', options.lowpass);
  set('profile', options.profile);
  CONFIG_FIELDS.forEach((f, i) => { m.HEAP32[(ptr >> 2) + i] = cfg[f] | 0; });
  return cfg;
}

// Full scale +-1.0 to 16 bits: rounded to nearest, clipped, NaN as silence.
function floatToInt16(x) {
  if (!(x === x)) return 0;
  const v = Math.round(x * 32768);
  return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

class Encoder {
  #m;
  #s;
  #channels;
  #in;
  #out;
  #cap;
  #written;
  #closed = false;

  constructor(m, s, channels) {
    this.#m = m;
    this.#s = s;
    this.#channels = channels;
    this.#in = m._malloc(CHUNK * channels * 2);
    this.#cap = m._mp3_stream_max_output(s, CHUNK);
    this.#out = m._malloc(this.#cap);
    this.#written = m._malloc(4);
    if (!this.#in || !this.#out || !this.#written) {
      this.close();
      throw new EncoderError('out of memory', 10);
    }
  }

  get channels() { return this.#channels; }

  #live() {
    if (this.#closed) throw new EncoderError('encoder is closed', 12);
  }

  #take() {
    const n = this.#m.HEAPU32[this.#written >> 2];
    return this.#m.HEAPU8.slice(this.#out, this.#out + n);
  }

  // Interleaved samples of one call as Int16Array pieces of at most CHUNK frames.
  *#pieces(samples) {
    const ch = this.#channels;
    if (Array.isArray(samples)) {
      if (samples.length !== ch) throw new TypeError(`expected ${ch} channel arrays`);
      const frames = samples[0].length;
      if (samples.some((p) => p.length !== frames)) throw new TypeError('channel arrays differ in length');
      for (let at = 0; at < frames; at += CHUNK) {
        const n = Math.min(CHUNK, frames - at);
        const piece = new Int16Array(n * ch);
        for (let c = 0; c < ch; c++) {
          const plane = samples[c];
          const isFloat = !(plane instanceof Int16Array);
          for (let i = 0; i < n; i++) piece[i * ch + c] = isFloat ? floatToInt16(plane[at + i]) : plane[at + i];
        }
        yield piece;
      }
      return;
    }
    if (samples.length % ch !== 0) throw new TypeError(`sample count is not a multiple of ${ch} channels`);
    const isInt = samples instanceof Int16Array;
    if (!isInt && !(samples instanceof Float32Array || samples instanceof Float64Array))
      throw new TypeError('samples must be an Int16Array, a Float32Array or an array of per-channel arrays');
    for (let at = 0; at < samples.length; at += CHUNK * ch) {
      const end = Math.min(samples.length, at + CHUNK * ch);
      yield isInt ? samples.subarray(at, end) : Int16Array.from(samples.subarray(at, end), floatToInt16);
    }
  }

  encode(samples) {
    this.#live();
    const m = this.#m;
    const parts = [];
    for (const piece of this.#pieces(samples)) {
      m.HEAP16.set(piece, this.#in >> 1);
      check(m, m._mp3_stream_encode(this.#s, this.#in, piece.length / this.#channels, this.#out, this.#cap,
        this.#written));
      parts.push(this.#take());
    }
    return concat(parts);
  }

  finish() {
    this.#live();
    check(this.#m, this.#m._mp3_stream_finish(this.#s, this.#out, this.#cap, this.#written));
    return this.#take();
  }

  // Before finish: a placeholder to write first; after finish: the final
  // frame, to be written over the first bytes of the stream.
  infoFrame() {
    this.#live();
    check(this.#m, this.#m._mp3_stream_info_frame(this.#s, this.#out, this.#cap, this.#written));
    return this.#take();
  }

  get frameCount() {
    this.#live();
    return Number(this.#m._mp3_stream_frame_count(this.#s));
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    const m = this.#m;
    m._mp3_stream_close(this.#s);
    for (const p of [this.#in, this.#out, this.#written]) if (p) m._free(p);
  }
}

function concat(parts) {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export async function createEncoder(options = {}) {
  const simd = options.simd ?? simdSupported();
  const m = await loadModule(simd);
  const cfgPtr = m._malloc(CONFIG_FIELDS.length * 4);
  const handle = m._malloc(4);
  try {
    const cfg = writeConfig(m, cfgPtr, options);
    check(m, m._mp3_stream_open(handle, cfgPtr));
    return new Encoder(m, m.HEAP32[handle >> 2], cfg.channels);
  } finally {
    m._free(cfgPtr);
    m._free(handle);
  }
}

// Bytes of WebAssembly memory the loaded modules hold (it grows with the
// number of open encoders and never shrinks).
export function moduleMemoryBytes() {
  let n = 0;
  for (const m of modules.values()) if (m.HEAPU8) n += m.HEAPU8.length;
  return n;
}

export async function version() {
  const m = await loadModule(simdSupported());
  return m.UTF8ToString(m._mp3_enc_version());
}

// Encodes a whole signal and returns the complete file with its final Info
// frame at the start.
export async function encodeAll(samples, options) {
  const enc = await createEncoder(options);
  try {
    const head = enc.infoFrame();
    const body = concat([head, enc.encode(samples), enc.finish()]);
    body.set(enc.infoFrame(), 0);
    return body;
  } finally {
    enc.close();
  }
}

export { EncoderError };
