/*
 * Holds the bench's page as one raw string whose placeholders __LIGHT__, __SVC__, __CHR__ and
 * __FRAME__ are replaced before it is served. The bench starts a run by evaluating run(name, n),
 * turns the loop until the "done" log line, then reads window.result. The runs connect and
 * webConnect must go first, since they set light and characteristic, which write and webWrite use.
 * A run that throws leaves its error as a string, which the bench rejects because it is not an
 * array.
 */
#pragma once
// The page the bridge's round trips are timed from. It talks to the app
// through window.__orvane, as a control page does, and through
// navigator.bluetooth, as a Web Bluetooth page does; it times each round trip
// with performance.now(), and says "done" in a log message when a run is over
// (its figures are then in window.result).

namespace orvane::bench {

// Every run resolves to an array of milliseconds from performance.now(). FRAME is split into
// two-digit pairs, each parsed as one hex byte, so the page and Web Bluetooth writes send the same
// bytes. The bridge run swallows its refusal so that each sample times only the round trip. In
// pairs, even steps time the page write first and odd steps the Web Bluetooth write first. The
// commands and burst runs return one elapsed time, which includes the closing write with response;
// the bench turns it into writes per second as n × 1000 / elapsed.
constexpr const char* kRoundTripPage = R"(<!doctype html><title>Round trip</title><script>
"use strict";
const o = window.__orvane;
const LIGHT = "__LIGHT__", SVC = "__SVC__", CHR = "__CHR__", FRAME = "__FRAME__";
let light = null, characteristic = null;
const frameBytes = new Uint8Array(FRAME.match(/../g).map((pair) => parseInt(pair, 16)));
window.result = null;
const finish = (result) => { window.result = result; o.post({t: "log", text: "done"}); };
const timed = async (n, once) => {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await once();
    out.push(performance.now() - t0);
  }
  return out;
};
const write = (response) => o.request({t: "write", id: light, svc: SVC, chr: CHR, data: FRAME, response});
const webWrite = () => characteristic.writeValueWithResponse(frameBytes);
const runs = {
  // A request answered at once, without Bluetooth: an id that is no device's.
  bridge: (n) => timed(n, () => o.request({t: "connect", id: "not-a-device"}).catch(() => {})),
  connect: async () => {
    const found = new Promise((resolve) => {
      const off = o.on("adv", (m) => { if (m.name === LIGHT) { off(); resolve(m.id); } });
    });
    o.post({t: "scan", on: true});
    light = await found;
    o.post({t: "scan", on: false});
    await o.request({t: "connect", id: light});
    await o.request({t: "services", id: light});
    return [];
  },
  // The same light through navigator.bluetooth: the app allowed it for this
  // origin beforehand, so no chooser stands in the way.
  webConnect: async () => {
    const devices = await navigator.bluetooth.getDevices();
    const device = devices.find((d) => d.name === LIGHT);
    if (!device) throw new Error(`the light is not among the ${devices.length} allowed devices`);
    const server = await device.gatt.connect();
    const service = await server.getPrimaryService(SVC);
    characteristic = await service.getCharacteristic(CHR);
    return [];
  },
  // Both writes by turns, each going first in every other step, so that a
  // busy moment of the machine meets both alike: [page writes, Web Bluetooth writes].
  pairs: async (n) => {
    const page = [], web = [];
    const kinds = [[page, () => write(true)], [web, webWrite]];
    for (let i = 0; i < n; i++)
      for (const [times, once] of i % 2 ? [kinds[1], kinds[0]] : kinds) times.push(...(await timed(1, once)));
    return [page, web];
  },
  // Writes without response, each sent when the last one's answer is in; a
  // write with response after them answers once the light has had them all.
  commands: async (n) => {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await write(false);
    await write(true);
    return [performance.now() - t0];
  },
  // The same, sent all at once, as a page sending a burst of frames does.
  burst: async (n) => {
    const t0 = performance.now();
    const all = [];
    for (let i = 0; i < n; i++) all.push(write(false));
    await Promise.all(all);
    await write(true);
    return [performance.now() - t0];
  },
};
window.run = (what, n) => runs[what](n).then(finish, (e) => finish(String(e)));
</script>)";

}  // namespace orvane::bench
