// The page: decodes the chosen file with the browser's decoder at the chosen
// rate and hands the channels to the worker, which encodes them.
const $ = (id) => document.getElementById(id);
const status = (text, error = false) => {
  $('status').textContent = text;
  $('status').className = error ? 'error' : '';
};

$('file').addEventListener('change', () => { $('encode').disabled = !$('file').files.length; });

async function decodeFile(file, rate) {
  const bytes = await file.arrayBuffer();
  // An offline context decodes at its own rate, which makes the rate the user's choice.
  const ctx = new OfflineAudioContext(1, 1, rate);
  return ctx.decodeAudioData(bytes);
}

function encodeInWorker(buffer, options) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) $('progress').value = data.progress;
      if (data.mp3) { worker.terminate(); resolve(data.mp3); }
      if (data.error) { worker.terminate(); reject(new Error(data.error)); }
    };
    worker.onerror = (e) => { worker.terminate(); reject(new Error(e.message || 'the worker failed')); };
    const channels = Array.from({ length: Math.min(2, buffer.numberOfChannels) }, (_, c) => buffer.getChannelData(c));
    worker.postMessage({ channels, options: { ...options, sampleRate: buffer.sampleRate, channels: channels.length } },
      channels.map((c) => c.buffer));
  });
}

$('form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const file = $('file').files[0];
  if (!file) return;
  $('encode').disabled = true;
  $('result').hidden = true;
  $('progress').value = 0;
  try {
    status('Decoding ' + file.name + ' ...');
    const rate = Number($('rate').value);
    const buffer = await decodeFile(file, rate);
    const vbr = document.querySelector('input[name=kind]:checked').value === 'vbr';
    const options = vbr ? { quality: Number($('quality').value) } : { bitRate: Number($('bitrate').value) * 1000 };
    status(`Encoding ${buffer.duration.toFixed(1)} s ...`);
    const started = performance.now();
    const mp3 = await encodeInWorker(buffer, options);
    const seconds = (performance.now() - started) / 1000;
    const url = URL.createObjectURL(new Blob([mp3], { type: 'audio/mpeg' }));
    $('player').src = url;
    $('download').href = url;
    $('download').download = file.name.replace(/\.[^.]*$/, '') + '.mp3';
    $('size').textContent = `(${(mp3.length / 1024).toFixed(1)} KiB)`;
    $('result').hidden = false;
    $('progress').value = 1;
    status(`Done: ${buffer.duration.toFixed(1)} s of audio in ${seconds.toFixed(2)} s.`);
    document.body.dataset.state = 'done';
  } catch (e) {
    status('Failed: ' + e.message, true);
    document.body.dataset.state = 'failed';
  } finally {
    $('encode').disabled = false;
  }
});
