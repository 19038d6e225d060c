#!/usr/bin/env bash
# Builds the WebAssembly package and runs its tests (Node, and the example
# page in headless Chromium). Skips, saying why, where Node or emscripten is
# missing. Usage: js/ci.sh [NATIVE_ENCODE_WAV]: the native stream-API example
# program, whose streams the package's must equal byte for byte.
set -euo pipefail
cd "$(dirname "$0")"
for tool in node npm em++; do
  command -v "$tool" >/dev/null || { echo "js: $tool not found, WebAssembly package not tested"; exit 0; }
done
[ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
MP3_NATIVE_ENCODE="${1:-}" node --test test/
