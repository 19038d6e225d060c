// Builds the WebAssembly modules from the library's sources with Debian's
// emscripten: a plain one and one whose vector code uses 128-bit WASM SIMD.
// Objects are compiled in parallel and kept in build/ between runs.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync, readdirSync, mkdirSync, statSync, existsSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const pkg = join(here, '..');
const root = join(pkg, '..');

// The Info frame carries the version string, so the module must carry the
// same one as the native library for the same bytes.
function projectVersion() {
  const m = readFileSync(join(root, 'CMakeLists.txt'), 'utf8').match(/project\([^)]*VERSION\s+([0-9.]+)/);
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1];
}

// mp3_enc_version.h, which mp3_stream.h includes, from the same template
// the CMake build fills; returns the folder to put on the include path.
function versionHeader(version) {
  const [major, minor, patch] = version.split('.').map(Number);
  const values = { MP3_VERSION_MAJOR: major, MP3_VERSION_MINOR: minor, MP3_VERSION_PATCH: patch,
    MP3_VERSION_NUMBER: major * 1000000 + minor * 1000 + patch };
  const text = readFileSync(join(root, 'cmake', 'mp3_enc_version.h.in'), 'utf8')
    .replace(/@([A-Z0-9_]+)@/g, (_, k) => String(values[k]));
  const dir = join(pkg, 'build', 'include', 'omx_mp3enc_tavo');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'mp3_enc_version.h');
  if (!existsSync(file) || readFileSync(file, 'utf8') !== text) writeFileSync(file, text);
  return dir;
}

function librarySources() {
  const src = join(root, 'src');
  return readdirSync(src, { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .flatMap((d) => readdirSync(join(src, d.name)).filter((f) => f.endsWith('.cpp')).map((f) => join(src, d.name, f)))
    .sort()
    .concat([join(pkg, 'src', 'binding.c')]);
}

// Emscripten's link step runs its JavaScript optimiser, which needs acorn;
// Debian installs it under /usr/share/nodejs.
const env = { ...process.env, NODE_PATH: [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(':') };

async function pool(jobs, width) {
  const queue = [...jobs];
  const worker = async () => { while (queue.length) await queue.shift()(); };
  await Promise.all(Array.from({ length: width }, worker));
}

function stale(out, inputs) {
  if (!existsSync(out)) return true;
  const t = statSync(out).mtimeMs;
  return inputs.some((f) => statSync(f).mtimeMs > t);
}

function headersOf(dir) {
  return readdirSync(dir, { recursive: true }).filter((f) => f.endsWith('.h')).map((f) => join(dir, f));
}

const EXPORTS = [
  'malloc', 'free', 'mp3js_open', 'mp3js_default_channels',
  'mp3_stream_encode', 'mp3_stream_encode_planar', 'mp3_stream_encode_float', 'mp3_stream_encode_float_planar',
  'mp3_stream_clipped', 'mp3_stream_delay', 'mp3_stream_padding', 'mp3_stream_finish',
  'mp3_stream_info_frame', 'mp3_stream_frame_count', 'mp3_stream_max_output', 'mp3_stream_strerror',
  'mp3_enc_version', 'mp3_stream_close',
].map((n) => '_' + n);

async function buildVariant(name, flags) {
  const version = projectVersion();
  const objdir = join(pkg, 'build', name);
  mkdirSync(objdir, { recursive: true });
  const headers = [...headersOf(join(root, 'src')), ...headersOf(join(root, 'include'))];
  const includes = ['-I' + join(root, 'include'), '-I' + join(root, 'src')];
  if (existsSync(join(root, 'include', 'omx_mp3enc_tavo'))) includes.unshift('-I' + join(root, 'include', 'omx_mp3enc_tavo'));
  if (existsSync(join(root, 'cmake', 'mp3_enc_version.h.in'))) {
    const dir = versionHeader(version);
    includes.unshift('-I' + dir);
    headers.push(join(dir, 'mp3_enc_version.h'));
  }
  // One module serves one thread (a page's or a Worker's): the library's
  // single-threaded build, with no analysis thread and no thread-local state.
  const cflags = ['-O3', '-std=c++20', '-Wall', '-Wextra', '-fno-exceptions', '-DMP3_NO_TLS', ...includes,
    `-DMP3_VERSION="${version}"`, ...flags];
  const objects = [];
  const jobs = librarySources().map((src) => {
    const c = src.endsWith('.c');
    const obj = join(objdir, basename(dirname(src)) + '_' + basename(src, c ? '.c' : '.cpp') + '.o');
    objects.push(obj);
    return async () => {
      if (!stale(obj, [src, ...headers])) return;
      const flagsFor = c ? cflags.filter((f) => f !== '-std=c++20' && f !== '-fno-exceptions') : cflags;
      const { stderr } = await run(c ? 'emcc' : 'em++', [...flagsFor, '-c', src, '-o', obj], { env });
      if (stderr.trim()) process.stderr.write(stderr);
    };
  });
  await pool(jobs, Math.max(1, cpus().length));
  const out = join(pkg, 'dist', `mp3enc_${name}.mjs`);
  mkdirSync(dirname(out), { recursive: true });
  await run('em++', [...objects, '-O3', ...flags, '-o', out,
    '-sMODULARIZE=1', '-sEXPORT_ES6=1', '-sEXPORT_NAME=createModule', '-sSINGLE_FILE=1',
    '-sENVIRONMENT=web,worker', '-sALLOW_MEMORY_GROWTH=1', '-sINITIAL_MEMORY=1048576',
    '-sTOTAL_STACK=65536', '-sFILESYSTEM=0', '-sASSERTIONS=0', '-sDYNAMIC_EXECUTION=0',
    '-sEXPORTED_FUNCTIONS=' + EXPORTS.join(','),
    '-sEXPORTED_RUNTIME_METHODS=HEAPU8,HEAP16,HEAP32,HEAPU32,HEAPF32,UTF8ToString'], { env });
  console.log(`built ${out}`);
}

await buildVariant('plain', []);
await buildVariant('simd', ['-msimd128']);
