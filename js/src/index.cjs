// CommonJS entry: the same API as the ES module, loaded on first use.
'use strict';
const load = () => import('./index.mjs');

exports.createEncoder = async (options) => (await load()).createEncoder(options);
exports.encodeAll = async (samples, options) => (await load()).encodeAll(samples, options);
exports.version = async () => (await load()).version();
exports.simdSupported = async () => (await load()).simdSupported();
exports.moduleMemoryBytes = async () => (await load()).moduleMemoryBytes();
