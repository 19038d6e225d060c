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
const KEEP = -1; // an argument of mp3js_open that keeps the default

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

function integer(name, value, fallback = KEEP) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value)) throw new TypeError(`${name} must be an integer`);
  return value;
}

// The arguments of mp3js_open (js/src/binding.c), in its order.
function openArguments(options) {
  let vbr = KEEP;
  if (options.quality !== undefined) vbr = 2;
  else if (options.abr) vbr = 1;
  let mode = KEEP;
  if (options.mode !== undefined) {
    if (!(options.mode in MODES)) throw new TypeError(`mode must be one of ${Object.keys(MODES).join(', ')}`);
    mode = MODES[options.mode];
  }
  return [
    integer('sampleRate', options.sampleRate), integer('channels', options.channels), integer('bitRate', options.bitRate),
    mode, vbr, integer('quality', options.quality), integer('lowpass', options.lowpass, -1),
    integer('profile', options.profile), options.crc === undefined ? KEEP : options.crc ? 1 : 0,
    integer('minBitRate', options.minBitRate), integer('maxBitRate', options.maxBitRate),
  ];
}

const isFloat = (a) => a instanceof Float32Array || a instanceof Float64Array;

class Encoder {
  #m;
  #s;
  #channels;
  #in; // CHUNK frames of every channel: 4 bytes a sample, for 16-bit and binary32 alike
  #planes; // pointers to the channel planes inside #in
  #out;
  #cap;
  #written;
  #closed = false;

  constructor(m, s, channels) {
    this.#m = m;
    this.#s = s;
    this.#channels = channels;
    this.#in = m._malloc(CHUNK * channels * 4);
    this.#planes = m._malloc(8);
    this.#cap = m._mp3_stream_max_output(s, CHUNK);
    this.#out = m._malloc(this.#cap);
    this.#written = m._malloc(4);
    if (!this.#in || !this.#planes || !this.#out || !this.#written) {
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

  #call(fn, input, frames) {
    check(this.#m, fn(this.#s, input, frames, this.#out, this.#cap, this.#written));
    return this.#take();
  }

  // One call of at most CHUNK frames from interleaved samples at `at`.
  #interleaved(samples, at, frames) {
    const m = this.#m;
    const n = frames * this.#channels;
    const part = samples.subarray(at * this.#channels, at * this.#channels + n);
    if (samples instanceof Int16Array) {
      m.HEAP16.set(part, this.#in >> 1);
      return this.#call(m._mp3_stream_encode, this.#in, frames);
    }
    m.HEAPF32.set(part, this.#in >> 2); // binary64 narrowed to binary32 on the way
    return this.#call(m._mp3_stream_encode_float, this.#in, frames);
  }

  // One call of at most CHUNK frames from per-channel arrays.
  #planar(planes, at, frames) {
    const m = this.#m;
    const float = isFloat(planes[0]);
    for (let c = 0; c < this.#channels; c++) {
      const ptr = this.#in + c * CHUNK * 4;
      m.HEAP32[(this.#planes >> 2) + c] = ptr;
      const part = planes[c].subarray(at, at + frames);
      if (float) m.HEAPF32.set(part, ptr >> 2);
      else m.HEAP16.set(part, ptr >> 1);
    }
    return this.#call(float ? m._mp3_stream_encode_float_planar : m._mp3_stream_encode_planar, this.#planes, frames);
  }

  encode(samples) {
    this.#live();
    const ch = this.#channels;
    const parts = [];
    if (Array.isArray(samples)) {
      if (samples.length !== ch) throw new TypeError(`expected ${ch} channel arrays`);
      const kinds = samples.map((p) => (p instanceof Int16Array ? 'int16' : isFloat(p) ? 'float' : null));
      if (kinds.includes(null) || kinds.some((k) => k !== kinds[0]))
        throw new TypeError('channel arrays must all be Int16Array, or all Float32Array/Float64Array');
      const frames = samples[0].length;
      if (samples.some((p) => p.length !== frames)) throw new TypeError('channel arrays differ in length');
      for (let at = 0; at < frames; at += CHUNK) parts.push(this.#planar(samples, at, Math.min(CHUNK, frames - at)));
      return concat(parts);
    }
    if (!(samples instanceof Int16Array) && !isFloat(samples))
      throw new TypeError('samples must be an Int16Array, a Float32Array or an array of per-channel arrays');
    if (samples.length % ch !== 0) throw new TypeError(`sample count is not a multiple of ${ch} channels`);
    const frames = samples.length / ch;
    for (let at = 0; at < frames; at += CHUNK) parts.push(this.#interleaved(samples, at, Math.min(CHUNK, frames - at)));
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

  // Float samples held at full scale so far.
  get clipped() {
    this.#live();
    return Number(this.#m._mp3_stream_clipped(this.#s));
  }

  // Encoder delay and padding in samples, as the Info frame records them
  // (padding final after finish()).
  get delay() {
    this.#live();
    return this.#m._mp3_stream_delay(this.#s);
  }

  get padding() {
    this.#live();
    return this.#m._mp3_stream_padding(this.#s);
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    const m = this.#m;
    m._mp3_stream_close(this.#s);
    for (const p of [this.#in, this.#planes, this.#out, this.#written]) if (p) m._free(p);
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
  const args = openArguments(options);
  const m = await loadModule(simd);
  const handle = m._malloc(4);
  try {
    check(m, m._mp3js_open(handle, ...args));
    const channels = args[1] === KEEP ? m._mp3js_default_channels() : args[1];
    return new Encoder(m, m.HEAP32[handle >> 2], channels);
  } finally {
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
