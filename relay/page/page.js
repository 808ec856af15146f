// Decrypts a Flicklet link in the browser. The key is the fragment of the
// address (never sent anywhere); the relay only ever sees ciphertext.
//
// A drop served through a tunnel is a run of frames: a 4-byte big-endian
// length L, then L bytes of nonce (12), ciphertext and tag (16), one frame
// per 1 MiB of the file. An uploaded item is one such box without a length.
'use strict';

const FRAME_MIN = 12 + 1 + 16;
const FRAME_MAX = 12 + 1048576 + 16;
// Above this size the download streams through the service worker when there
// is one, so memory stays flat; below it one Blob is simpler.
const STREAM_ABOVE = 32 * 1024 * 1024;

const $ = (id) => document.getElementById(id);

function show(title, detail) {
  $('title').textContent = title;
  $('detail').textContent = detail || '';
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('bad base64url');
  let b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4) b64 += '=';
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function openBox(key, box) {
  return crypto.subtle.decrypt({ name: 'AES-GCM', iv: box.subarray(0, 12), tagLength: 128 }, key,
                               box.subarray(12));
}

function formatSize(n) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) { n /= 1000; i++; }
  return (i ? n.toFixed(1) : String(n)) + ' ' + units[i];
}

// Reads frames from a byte stream and hands each plaintext to `sink`, in order.
async function decryptFrames(reader, key, sink, onBytes) {
  let pending = new Uint8Array(0);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    onBytes(value.length);
    const joined = new Uint8Array(pending.length + value.length);
    joined.set(pending);
    joined.set(value, pending.length);
    pending = joined;
    let at = 0;
    while (pending.length - at >= 4) {
      const view = new DataView(pending.buffer, pending.byteOffset + at, 4);
      const length = view.getUint32(0, false);
      if (length < FRAME_MIN || length > FRAME_MAX) throw new Error('bad frame');
      if (pending.length - at - 4 < length) break;
      const box = pending.slice(at + 4, at + 4 + length);
      at += 4 + length;
      await sink(new Uint8Array(await openBox(key, box)));
    }
    pending = pending.slice(at);
  }
  if (pending.length) throw new Error('truncated');
}

async function wholeBlob(blobUrl, key, meta, onBytes) {
  const res = await fetch(blobUrl, { cache: 'no-store', credentials: 'omit' });
  if (!res.ok || !res.body) throw new Error('blob ' + res.status);
  const parts = [];
  if (meta.chunked === true) {
    await decryptFrames(res.body.getReader(), key, async (p) => { parts.push(p); }, onBytes);
  } else {
    const box = new Uint8Array(await res.arrayBuffer());
    onBytes(box.length);
    parts.push(new Uint8Array(await openBox(key, box)));
  }
  return new Blob(parts, { type: meta.type || 'application/octet-stream' });
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Hands the download to the service worker, which fetches, decrypts and
// streams it to the browser's download manager. False when it cannot.
async function viaServiceWorker(blobUrl, rawKey, meta, name) {
  if (!('serviceWorker' in navigator) || meta.chunked !== true) return false;
  try {
    const reg = await navigator.serviceWorker.register('/sw.js', { scope: '/' });
    const worker = reg.active || (await navigator.serviceWorker.ready).active;
    if (!worker) return false;
    const token = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                             (b) => b.toString(16).padStart(2, '0')).join('');
    const answer = await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = (e) => resolve(e.data);
      setTimeout(() => resolve(null), 5000);
      worker.postMessage({ kind: 'download', token, blobUrl, rawKey, name,
                           type: meta.type || 'application/octet-stream', size: meta.size },
                         [channel.port2]);
    });
    if (!answer || answer.ok !== true) return false;
    const frame = document.createElement('iframe');
    frame.hidden = true;
    frame.src = '/dl/' + token;
    document.body.appendChild(frame);
    return true;
  } catch (e) {
    return false;
  }
}

async function main() {
  const parts = location.pathname.split('/');
  const id = parts.pop();
  const base = parts.join('/') + '/';
  const metaUrl = base + 'api/meta/' + encodeURIComponent(id);
  const blobUrl = base + 'api/blob/' + encodeURIComponent(id);

  let rawKey;
  let key;
  try {
    rawKey = fromBase64Url(location.hash.slice(1));
    if (rawKey.length !== 32) throw new Error('key');
    key = await crypto.subtle.importKey('raw', rawKey, 'AES-GCM', false, ['decrypt']);
  } catch (e) {
    show('This link is incomplete', 'The part after “#” is missing or damaged.');
    return;
  }

  let meta;
  try {
    const res = await fetch(metaUrl, { cache: 'no-store', credentials: 'omit' });
    if (!res.ok) throw new Error('meta ' + res.status);
    meta = await res.json();
  } catch (e) {
    show('Link expired', 'This link is no longer available.');
    return;
  }

  let name;
  try {
    name = new TextDecoder('utf-8', { fatal: true })
               .decode(await openBox(key, fromBase64Url(String(meta.name))));
  } catch (e) {
    show('This link cannot be opened', 'The key does not match the file.');
    return;
  }
  $('name').textContent = name;
  const total = Number(meta.size) || 0;

  const download = async () => {
    $('again').hidden = true;
    if (total > STREAM_ABOVE && (await viaServiceWorker(blobUrl, rawKey, meta, name))) {
      show('Downloading', formatSize(total) + ' · decrypted as it arrives');
      $('again').hidden = false;
      return;
    }
    show('Downloading…', formatSize(total));
    const bar = $('progress');
    bar.hidden = false;
    let seen = 0;
    try {
      const blob = await wholeBlob(blobUrl, key, meta, (n) => {
        seen += n;
        if (total) bar.value = Math.min(1, seen / total);
      });
      saveBlob(blob, name);
      show('Downloaded', formatSize(blob.size));
      document.body.dataset.state = 'done';
    } catch (e) {
      show('Download failed', 'The file could not be fetched or decrypted.');
      document.body.dataset.state = 'failed';
    }
    bar.hidden = true;
    $('again').hidden = false;
  };
  $('again').addEventListener('click', download);
  await download();
}

main();
