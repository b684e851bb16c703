// The script every page of the UI's own origin gets at document start: the
// bridge object and the link interception. Other origins never get it.
#pragma once

namespace korvane::bridge {

// Gives the page invoke and listen, and sends links that leave the app through invoke. Arguments
// travel as JSON, or as a frame when one of them is binary: 20 bytes of JSON and 5 raw bytes make
// 29 bytes. A status other than 200 is thrown as its text. The host calls __deliver, which walks a
// copy of the event's listeners, so a handler may unsubscribe while it runs, and one that throws
// does not stop the others. The guard makes a second run do nothing, and the frozen, read-only
// property keeps page code from replacing the bridge.
inline constexpr const char* kShimScript = R"JS((() => {
  'use strict';
  if (window.__KORVANE_INTERNALS__ || location.protocol !== 'korvane:' || location.host !== 'app') return;
  const FRAME = 'application/x-korvane-frame';
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const listeners = new Map();

  function isBytes(v) {
    return v instanceof Uint8Array || v instanceof ArrayBuffer;
  }

  function encode(args) {
    let key = null;
    for (const k of Object.keys(args)) {
      if (isBytes(args[k])) {
        if (key !== null) throw 'invalid args: only one binary argument is allowed';
        key = k;
      }
    }
    if (key === null) return { type: 'application/json', body: JSON.stringify(args) };
    const raw = args[key] instanceof ArrayBuffer ? new Uint8Array(args[key]) : args[key];
    const json = encoder.encode(JSON.stringify({ ...args, [key]: { $bytes: raw.byteLength } }));
    const frame = new Uint8Array(4 + json.byteLength + raw.byteLength);
    new DataView(frame.buffer).setUint32(0, json.byteLength, true);
    frame.set(json, 4);
    frame.set(raw, 4 + json.byteLength);
    return { type: FRAME, body: frame };
  }

  async function invoke(command, args) {
    const payload = encode(args == null ? {} : args);
    let response;
    try {
      response = await fetch('korvane://app/__bridge/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': payload.type },
        body: payload.body,
        cache: 'no-store',
      });
    } catch (e) {
      throw 'The host did not answer: ' + (e && e.message ? e.message : String(e));
    }
    if (response.status !== 200) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith(FRAME)) {
      const buf = new Uint8Array(await response.arrayBuffer());
      const n = new DataView(buf.buffer, buf.byteOffset, buf.byteLength).getUint32(0, true);
      const meta = JSON.parse(decoder.decode(buf.subarray(4, 4 + n)));
      const value = meta.value;
      value[meta.bytesKey] = buf.subarray(4 + n);
      return value;
    }
    return JSON.parse(await response.text());
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => set.delete(entry);
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload);
      } catch (e) {
        console.error('[bridge] listener for ' + event + ' failed', e);
      }
    }
  }

  Object.defineProperty(window, '__KORVANE_INTERNALS__', {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
    configurable: false,
    enumerable: false,
    writable: false,
  });

  // Links that leave the app open in the system's default handler.
  const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.altKey) return;
    const a = ev.target instanceof Element ? ev.target.closest('a[href]') : null;
    if (!a) return;
    if (a.target !== '_blank' && !ev.ctrlKey && !ev.shiftKey) return;
    let url;
    try {
      url = new URL(a.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (!OPENABLE.includes(url.protocol)) return;
    ev.preventDefault();
    invoke('opener_open_url', { url: url.href }).catch((e) =>
      console.error('[bridge] could not open link', e));
  }, true);
})();
)JS";

}  // namespace korvane::bridge
