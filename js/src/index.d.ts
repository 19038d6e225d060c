/** Options of one MP3 stream. */
export interface EncoderOptions {
  /** Hz: 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 (default) or 48000; no resampling. */
  sampleRate?: number;
  /** Channels of the input, 1 or 2 (default 2). */
  channels?: number;
  /** bit/s: the fixed rate, or the mean with `abr: true`. Default: 128000 for stereo at 32-48 kHz. */
  bitRate?: number;
  /** With bitRate: a variable rate of that mean instead of a fixed one. */
  abr?: boolean;
  /** VBR level 0 (best) .. 9: each frame takes the rate its content needs; bitRate is then ignored. */
  quality?: number;
  /** Channel mode of the stream (default 'joint'); 'mono' downmixes two input channels. */
  mode?: 'joint' | 'stereo' | 'mono';
  /** Low-pass in Hz; -1 (default) chooses it from the rate, 0 turns it off. */
  lowpass?: number;
  /** Least and greatest bit/s a frame may take with quality or abr (rates of the MPEG version). */
  minBitRate?: number;
  maxBitRate?: number;
  /** Frames carry a CRC-16 of their header and side information. */
  crc?: boolean;
  /** 1 (default): the tuned rate control; 0: the reference one. */
  profile?: 0 | 1;
  /** Use the WASM SIMD module (default: where the engine supports it). Both give the same bytes. */
  simd?: boolean;
}

/**
 * Interleaved samples, or one array per channel. Floats are full scale at +-1.0, converted by the
 * library (rounded to nearest, ties to even; clipped beyond full scale; NaN as 0); Float64Array is
 * first narrowed to 32 bits.
 */
export type Samples = Int16Array | Float32Array | Float64Array | Array<Int16Array | Float32Array | Float64Array>;

export interface Encoder {
  readonly channels: number;
  /** MP3 frames written so far (the Info frame not counted). */
  readonly frameCount: number;
  /** Float samples held at full scale so far. */
  readonly clipped: number;
  /** Encoder delay and padding in samples, as the Info frame records them (padding final after finish()). */
  readonly delay: number;
  readonly padding: number;
  /** Encodes samples of any length; returns the frames completed so far (possibly empty). */
  encode(samples: Samples): Uint8Array;
  /** Pads the kept input and returns the rest of the stream; encode() fails after it. */
  finish(): Uint8Array;
  /** Before finish(): a placeholder to write first. After: the final Info frame, to write over the first bytes. */
  infoFrame(): Uint8Array;
  /** Releases the encoder's memory; later calls throw. */
  close(): void;
}

/** Thrown for a bad configuration or a failed call; `message` is the library's text. */
export class EncoderError extends Error {
  readonly code: number;
}

export function createEncoder(options?: EncoderOptions): Promise<Encoder>;
/** A whole file: Info frame (final), frames, rest of the stream. */
export function encodeAll(samples: Samples, options?: EncoderOptions): Promise<Uint8Array>;
export function version(): Promise<string>;
export function simdSupported(): boolean;
/** Bytes of WebAssembly memory held by the loaded module(s). */
export function moduleMemoryBytes(): number;
