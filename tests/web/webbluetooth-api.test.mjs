// navigator.bluetooth under Node: the page's scripts as the app injects them
// (bridge.js, webbluetooth-rules.js with the registries, webbluetooth.js)
// in a fake window, with the test playing the app: it reads the messages
// the page posts and answers them, or sends events.
//   node --test tests/web/

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const read = (path) => readFileSync(new URL(`../../resources/${path}`, import.meta.url), "utf8");
const nameTable = (text) =>
  Object.fromEntries(
    text.split("\n").filter((line) => line && !line.startsWith("#")).map((line) => {
      const [name, uuid] = line.split(" ");
      return [name, uuid.toLowerCase()];
    }),
  );
const registries = {
  names: {
    service: nameTable(read("webbluetooth/gatt_assigned_services.txt")),
    characteristic: nameTable(read("webbluetooth/gatt_assigned_characteristics.txt")),
    descriptor: nameTable(read("webbluetooth/gatt_assigned_descriptors.txt")),
  },
  gattBlocklist: read("webbluetooth/gatt_blocklist.txt"),
  manufacturerBlocklist: read("webbluetooth/manufacturer_data_blocklist.txt"),
};
const inject = new Function(
  "window",
  [
    read("bridge.js").replace("__ORVANE_INFO__", JSON.stringify({ platform: "linux", version: "dev" })),
    read("webbluetooth-rules.js").replace("__ORVANE_BLUETOOTH_REGISTRIES__", JSON.stringify(registries)),
    read("webbluetooth.js"),
  ].join("\n"),
);

const uuid = (alias) => `${alias.toString(16).padStart(8, "0")}-0000-1000-8000-00805f9b34fb`;
const HEART_RATE = uuid(0x180d);
const MEASUREMENT = uuid(0x2a37);
const CONTROL_POINT = uuid(0x2a39);
const CCCD = uuid(0x2902);
const USER_DESCRIPTION = uuid(0x2901);
const ALL = { broadcast: false, read: true, writeWithoutResponse: true, write: true, notify: true, indicate: false,
              authenticatedSignedWrites: false, reliableWrite: false, writableAuxiliaries: false };

const settle = () => new Promise((resolve) => setImmediate(resolve));
const bytes = (view) => [...new Uint8Array(view.buffer, view.byteOffset, view.byteLength)];
async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("resolved");
}

// A page with the scripts injected; the app's side of the bridge.
function page({ acting = true } = {}) {
  const window = new EventTarget();
  const navigator = { userActivation: { isActive: acting } };
  window.navigator = navigator;
  const reported = [];
  window.reportError = (error) => reported.push(error);
  const sent = [];
  window.addEventListener("orvane-post", (event) => sent.push(JSON.parse(event.detail)));
  inject(window);
  const app = {
    window,
    navigator,
    sent,
    reported,
    deliver: (...messages) =>
      window.dispatchEvent(new CustomEvent("orvane-receive", { detail: JSON.stringify(messages) })),
    // The first message of type `t` not yet taken.
    take(t) {
      const index = sent.findIndex((message) => message.t === t);
      assert.ok(index >= 0, `nothing sent of type ${t}: ${JSON.stringify(sent)}`);
      return sent.splice(index, 1)[0];
    },
    none(t) {
      assert.deepEqual(sent.filter((message) => message.t === t), [], `sent ${t}`);
    },
    answer: (message, fields = {}) => app.deliver({ t: "bt.res", req: message.req, ok: true, ...fields }),
    refuse: (message, name, text) => app.deliver({ t: "bt.res", req: message.req, ok: false, name, message: text }),
  };
  app.bluetooth = navigator.bluetooth;
  // Reading navigator.bluetooth asks for the adapter's state once.
  app.answer(app.take("bt.availability"), { available: true });
  return app;
}

async function chosenDevice(app, id = "dev-1", name = "Light") {
  const request = app.bluetooth.requestDevice({ filters: [{ services: ["heart_rate"] }] });
  app.answer(app.take("bt.requestDevice"), { device: { id, name } });
  return request;
}

// A device connected, with the heart rate service and its measurement
// characteristic (properties as given).
async function connected(app, properties = ALL) {
  const device = await chosenDevice(app);
  const connecting = device.gatt.connect();
  app.answer(app.take("bt.connect"));
  await connecting;
  const gettingService = device.gatt.getPrimaryService("heart_rate");
  app.answer(app.take("bt.services"), { services: [HEART_RATE] });
  const service = await gettingService;
  const gettingCharacteristic = service.getCharacteristic(MEASUREMENT);
  app.answer(app.take("bt.characteristics"), { characteristics: [{ uuid: MEASUREMENT, properties }] });
  const characteristic = await gettingCharacteristic;
  return { device, service, characteristic };
}

test("requestDevice refuses bad options, then a missing gesture, by rejecting and without asking the app", async () => {
  const cases = [
    ["no options", undefined, true, "TypeError"],
    ["filters and acceptAllDevices, even without a gesture", { filters: [{ name: "a" }], acceptAllDevices: true },
     false, "TypeError"],
    ["valid options without a gesture", { filters: [{ name: "a" }] }, false, "SecurityError"],
    ["an empty filter list comes after the gesture", { filters: [] }, false, "SecurityError"],
    ["an empty filter list", { filters: [] }, true, "TypeError"],
    ["an unknown service", { filters: [{ services: ["nope"] }] }, true, "TypeError"],
  ];
  for (const [name, options, acting, errorName] of cases) {
    const app = page({ acting });
    let promise;
    assert.doesNotThrow(() => (promise = app.bluetooth.requestDevice(options)), name);
    assert.equal((await rejection(promise)).name, errorName, name);
    app.none("bt.requestDevice");
  }

  const app = page();
  const request = app.bluetooth.requestDevice({ filters: [{ services: [0x180d], namePrefix: "Li" }],
                                                optionalServices: ["battery_service"] });
  const message = app.take("bt.requestDevice");
  assert.deepEqual(message.options, {
    acceptAllDevices: false,
    filters: [{ services: [HEART_RATE], namePrefix: "Li" }],
    optionalServices: [uuid(0x180f)],
    optionalManufacturerData: [],
  });
  app.refuse(message, "NotFoundError", "User cancelled the requestDevice() chooser.");
  const error = await rejection(request);
  assert.ok(error instanceof DOMException);
  assert.deepEqual([error.name, error.message], ["NotFoundError", "User cancelled the requestDevice() chooser."]);
  const typed = app.bluetooth.requestDevice({ acceptAllDevices: true });
  app.refuse(app.take("bt.requestDevice"), "TypeError", "Bad options.");
  assert.ok((await rejection(typed)) instanceof TypeError);
});

test("a device is one object for the page, from requestDevice and getDevices alike, until forgotten", async () => {
  const app = page();
  const device = await chosenDevice(app, "dev-1", "");
  assert.ok(device instanceof app.window.BluetoothDevice);
  assert.deepEqual([device.id, device.name, device.watchingAdvertisements], ["dev-1", null, false]);
  assert.equal(device.gatt, device.gatt);
  assert.equal(device.gatt.device, device);
  assert.equal(device.gatt.connected, false);

  const listing = app.bluetooth.getDevices();
  app.answer(app.take("bt.getDevices"), { devices: [{ id: "dev-1", name: "Light" }, { id: "dev-2", name: "Other" }] });
  const [first, second] = await listing;
  assert.equal(first, device);
  assert.equal(device.name, "Light");
  assert.deepEqual([second.id, second.name], ["dev-2", "Other"]);
  assert.equal(await chosenDevice(app, "dev-2"), second);

  const server = device.gatt;
  const forgetting = device.forget();
  const forget = app.take("bt.forget");
  assert.equal(forget.device, "dev-1");
  app.answer(forget);
  assert.equal(await forgetting, undefined);
  assert.equal(device.gatt, null);
  assert.equal((await rejection(server.connect())).name, "NetworkError");
  app.none("bt.connect");
  // Chosen again, it is a new object: the old one stays cut off.
  assert.notEqual(await chosenDevice(app, "dev-1"), device);
});
