// Streams a decrypted download to the browser's download manager, one frame
// at a time, so a large file never sits whole in memory. The page hands over
// the key by message; it never leaves this browser.
'use strict';

const FRAME_MIN = 12 + 1 + 16;
const FRAME_MAX = 12 + 1048576 + 16;
const jobs = new Map();

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('message', (e) => {
  const m = e.data;
  const port = e.ports && e.ports[0];
  if (!m || m.kind !== 'download' || typeof m.token !== 'string' || !port) return;
  jobs.set(m.token, m);
  // A job not picked up soon is forgotten with its key.
  setTimeout(() => jobs.delete(m.token), 60000);
  port.postMessage({ ok: true });
});

function contentDisposition(name) {
  const ascii = name.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_');
  return 'attachment; filename="' + ascii + '"; filename*=UTF-8\'\'' + encodeURIComponent(name);
}

function decryptingStream(job, key) {
  let reader;
  let pending = new Uint8Array(0);
  let finished = false;
  return new ReadableStream({
    async start() {
      const res = await fetch(job.blobUrl, { cache: 'no-store', credentials: 'omit' });
      if (!res.ok || !res.body) throw new Error('blob ' + res.status);
      reader = res.body.getReader();
    },
    async pull(controller) {
      for (;;) {
        if (pending.length >= 4) {
          const length = new DataView(pending.buffer, pending.byteOffset, 4).getUint32(0, false);
          if (length < FRAME_MIN || length > FRAME_MAX) {
            controller.error(new Error('bad frame'));
            return;
          }
          if (pending.length - 4 >= length) {
            const box = pending.slice(4, 4 + length);
            pending = pending.slice(4 + length);
            const plain = await crypto.subtle.decrypt(
                { name: 'AES-GCM', iv: box.subarray(0, 12), tagLength: 128 }, key, box.subarray(12));
            controller.enqueue(new Uint8Array(plain));
            return;
          }
        }
        if (finished) {
          if (pending.length) controller.error(new Error('truncated'));
          else controller.close();
          return;
        }
        const { done, value } = await reader.read();
        if (done) {
          finished = true;
          continue;
        }
        const joined = new Uint8Array(pending.length + value.length);
        joined.set(pending);
        joined.set(value, pending.length);
        pending = joined;
      }
    },
    cancel() {
      if (reader) reader.cancel();
    },
  }, { highWaterMark: 2 });
}

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith('/dl/')) return;
  const token = url.pathname.slice(4);
  const job = jobs.get(token);
  if (!job) {
    e.respondWith(new Response('Link expired', { status: 410 }));
    return;
  }
  jobs.delete(token);
  e.respondWith((async () => {
    const key = await crypto.subtle.importKey('raw', job.rawKey, 'AES-GCM', false, ['decrypt']);
    const headers = {
      'Content-Type': job.type,
      'Content-Disposition': contentDisposition(job.name),
      'Cache-Control': 'no-store',
    };
    return new Response(decryptingStream(job, key), { headers });
  })());
});
