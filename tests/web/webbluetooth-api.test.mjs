// navigator.bluetooth under Node: the page's scripts as the app injects them
// (bridge.js, webbluetooth-rules.js with the registries, webbluetooth.js)
// in a fake window, with the test playing the app: it reads the messages
// the page posts and answers them, or sends events.
//   node --test tests/web/

import { test } from "node:test";
import assert from "node:assert/strict";
import { readResource as read, registries } from "./registries.mjs";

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
// `available`: the answer to the page's first question, none when null.
function page({ acting = true, available = true } = {}) {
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
  const asked = app.take("bt.availability");
  if (available !== null) app.answer(asked, { available });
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

test("the interfaces are on window, tagged, with enumerable members and no constructor for pages", async () => {
  const app = page();
  const { device, service, characteristic } = await connected(app);
  const { window } = app;
  const objects = [
    ["Bluetooth", app.bluetooth],
    ["BluetoothDevice", device],
    ["BluetoothRemoteGATTServer", device.gatt],
    ["BluetoothRemoteGATTService", service],
    ["BluetoothRemoteGATTCharacteristic", characteristic],
    ["BluetoothCharacteristicProperties", characteristic.properties],
  ];
  for (const [name, object] of objects) {
    assert.ok(object instanceof window[name], name);
    assert.equal(Object.prototype.toString.call(object), `[object ${name}]`);
    assert.throws(() => new window[name](), { name: "TypeError", message: "Illegal constructor" }, name);
    assert.ok(!Object.keys(window).includes(name), `${name} is enumerable on window`);
  }
  for (const name of ["BluetoothRemoteGATTDescriptor", "BluetoothUUID", "BluetoothManufacturerDataMap",
                      "BluetoothServiceDataMap"])
    assert.throws(() => new window[name](), TypeError, name);

  const listed = [];
  for (const key in characteristic.properties) listed.push(key);
  assert.deepEqual(listed, ["broadcast", "read", "writeWithoutResponse", "write", "notify", "indicate",
                            "authenticatedSignedWrites", "reliableWrite", "writableAuxiliaries"]);
  assert.deepEqual(listed.map((key) => characteristic.properties[key]), Object.values(ALL));
  assert.deepEqual(Object.keys(characteristic.properties), [], "flags are the prototype's, not own properties");
  const deviceMembers = [];
  for (const key in device) deviceMembers.push(key);
  for (const key of ["id", "name", "gatt", "forget", "watchAdvertisements", "ongattserverdisconnected",
                     "oncharacteristicvaluechanged", "onserviceadded", "addEventListener"])
    assert.ok(deviceMembers.includes(key), key);
  assert.ok("onavailabilitychanged" in app.bluetooth && !("onavailabilitychanged" in device));

  // Used on the wrong object: getters throw, promise-returning methods reject.
  const getter = Object.getOwnPropertyDescriptor(window.BluetoothDevice.prototype, "id").get;
  assert.throws(() => getter.call({}), TypeError);
  assert.ok((await rejection(window.BluetoothDevice.prototype.forget.call(service))) instanceof TypeError);
  assert.ok((await rejection(window.Bluetooth.prototype.getDevices.call({}))) instanceof TypeError);

  assert.equal(window.BluetoothUUID.getService("heart_rate"), HEART_RATE);
  assert.equal(window.BluetoothUUID.canonicalUUID(0x2a37), MEASUREMENT);
  for (const alias of [-1, 2 ** 32, NaN]) assert.throws(() => window.BluetoothUUID.canonicalUUID(alias), TypeError);
  assert.throws(() => window.BluetoothUUID.getCharacteristic("heart_rate"), TypeError);

  const event = new window.ValueEvent("availabilitychanged", { value: true });
  assert.deepEqual([event.type, event.value, new window.ValueEvent("x").value], ["availabilitychanged", true, null]);
});

test("services, characteristics and descriptors: what the app is asked, one object per attribute, NotFoundError", async () => {
  const app = page();
  const { device, service, characteristic } = await connected(app);
  assert.deepEqual([service.uuid, service.isPrimary, service.device], [HEART_RATE, true, device]);
  assert.deepEqual([characteristic.uuid, characteristic.service, characteristic.value],
                   [MEASUREMENT, service, null]);

  const all = device.gatt.getPrimaryServices();
  const servicesMessage = app.take("bt.services");
  assert.deepEqual(servicesMessage, { t: "bt.services", device: "dev-1", req: servicesMessage.req });
  app.answer(servicesMessage, { services: [uuid(0x1812), HEART_RATE, uuid(0x180f)] });
  const services = await all;
  assert.equal(services.length, 2, "the blocklisted service is left out");
  assert.equal(services[0], service);
  assert.equal(services[1].uuid, uuid(0x180f));

  const characteristics = service.getCharacteristics();
  const characteristicsMessage = app.take("bt.characteristics");
  assert.deepEqual(characteristicsMessage,
                   { t: "bt.characteristics", device: "dev-1", svc: HEART_RATE, req: characteristicsMessage.req });
  app.answer(characteristicsMessage, { characteristics: [{ uuid: MEASUREMENT, properties: ALL },
                                                          { uuid: CONTROL_POINT, properties: { write: true } }] });
  const [measurement, controlPoint] = await characteristics;
  assert.equal(measurement, characteristic);
  assert.deepEqual([controlPoint.properties.write, controlPoint.properties.read], [true, false]);

  const descriptor = characteristic.getDescriptor("gatt.client_characteristic_configuration");
  const descriptorMessage = app.take("bt.descriptors");
  assert.deepEqual(descriptorMessage, { t: "bt.descriptors", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT,
                                        dsc: CCCD, req: descriptorMessage.req });
  app.answer(descriptorMessage, { descriptors: [CCCD] });
  const cccd = await descriptor;
  assert.deepEqual([cccd.uuid, cccd.characteristic, cccd.value], [CCCD, characteristic, null]);

  const reading = cccd.readValue();
  const readMessage = app.take("bt.readDescriptor");
  assert.deepEqual([readMessage.svc, readMessage.chr, readMessage.dsc], [HEART_RATE, MEASUREMENT, CCCD]);
  app.answer(readMessage, { data: "0100" });
  assert.deepEqual(bytes(await reading), [1, 0]);
  assert.equal(cccd.value, await reading);

  const refusal = await rejection(cccd.writeValue(new Uint8Array([2, 0])));
  assert.equal(refusal.name, "SecurityError", "the configuration descriptor is the app's to write");
  app.none("bt.writeDescriptor");

  const gettingDescription = characteristic.getDescriptor(USER_DESCRIPTION);
  app.answer(app.take("bt.descriptors"), { descriptors: [USER_DESCRIPTION] });
  const description = await gettingDescription;
  const describing = description.writeValue(new TextEncoder().encode("Hi"));
  const writeMessage = app.take("bt.writeDescriptor");
  assert.deepEqual([writeMessage.dsc, writeMessage.data], [USER_DESCRIPTION, "4869"]);
  app.answer(writeMessage);
  assert.equal(await describing, undefined);
  assert.deepEqual(bytes(description.value), [0x48, 0x69]);

  const cases = [
    ["no service", () => device.gatt.getPrimaryService(0xffe0), "bt.services", { services: [] },
     `No Services matching UUID ${uuid(0xffe0)} found in Device.`],
    ["no characteristics", () => service.getCharacteristics(), "bt.characteristics", { characteristics: [] },
     "No Characteristics found in service."],
    ["no descriptor", () => characteristic.getDescriptor(0x2904), "bt.descriptors", { descriptors: [CCCD] },
     `No Descriptors matching UUID ${uuid(0x2904)} found in Characteristic with UUID ${MEASUREMENT}.`],
  ];
  for (const [name, call, type, answer, message] of cases) {
    const promise = call();
    app.answer(app.take(type), answer);
    const error = await rejection(promise);
    assert.deepEqual([error.name, error.message], ["NotFoundError", message], name);
  }
  const missing = device.gatt.getPrimaryService();
  assert.ok((await rejection(missing)) instanceof TypeError, "getPrimaryService needs its argument");
  const refused = service.getCharacteristic(CONTROL_POINT);
  app.refuse(app.take("bt.characteristics"), "SecurityError", "Not allowed.");
  const error = await rejection(refused);
  assert.deepEqual([error.name, error.message], ["SecurityError", "Not allowed."], "the app's refusal as it gave it");
});

test("blocklisted UUIDs are refused with SecurityError before the app hears of them", async () => {
  const app = page();
  const { device, service } = await connected(app);
  const gettingNameCharacteristic = service.getCharacteristic(0x2a02);
  app.answer(app.take("bt.characteristics"), { characteristics: [{ uuid: uuid(0x2a02), properties: ALL }] });
  const writeExcluded = await gettingNameCharacteristic;
  app.sent.length = 0;
  const cases = [
    ["excluded service", () => device.gatt.getPrimaryService(0x1812)],
    ["excluded service, all of them", () => device.gatt.getPrimaryServices(uuid(0x1812))],
    ["excluded characteristic", () => service.getCharacteristic("serial_number_string")],
    ["write-excluded characteristic", () => writeExcluded.writeValueWithResponse(new Uint8Array([1]))],
    ["write-excluded characteristic, deprecated write", () => writeExcluded.writeValue(new Uint8Array([1]))],
  ];
  for (const [name, call] of cases) assert.equal((await rejection(call())).name, "SecurityError", name);
  assert.deepEqual(app.sent, []);
  // Reading it is allowed.
  const reading = writeExcluded.readValue();
  app.answer(app.take("bt.read"), { data: "01" });
  assert.deepEqual(bytes(await reading), [1]);
});

test("readValue sets value and fires characteristicvaluechanged before it resolves", async () => {
  const app = page();
  const { characteristic } = await connected(app);
  const seen = [];
  let resolved = false;
  characteristic.addEventListener("characteristicvaluechanged", (event) => {
    seen.push([event.target === characteristic, bytes(event.target.value), resolved]);
  });
  const reading = characteristic.readValue().then((value) => ((resolved = true), value));
  const message = app.take("bt.read");
  assert.deepEqual(message, { t: "bt.read", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, req: message.req });
  app.answer(message, { data: "06aF" });
  const value = await reading;
  assert.deepEqual(seen, [[true, [6, 0xaf], false]]);
  assert.ok(value instanceof DataView);
  assert.equal(value, characteristic.value);

  const failing = characteristic.readValue();
  app.refuse(app.take("bt.read"), "NotSupportedError", "GATT operation failed.");
  assert.equal((await rejection(failing)).name, "NotSupportedError");
  assert.equal(seen.length, 1);

  const unreadable = await connected(page(), { ...ALL, read: false });
  assert.deepEqual([(await rejection(unreadable.characteristic.readValue())).name], ["NotSupportedError"]);
});

test("writes send the bytes as they were at the call, with the response the method asks for", async () => {
  const app = page();
  const { characteristic } = await connected(app);
  const cases = [
    ["writeValue", "optional"],
    ["writeValueWithResponse", "required"],
    ["writeValueWithoutResponse", "never"],
  ];
  for (const [method, response] of cases) {
    const before = characteristic.value;
    const buffer = new Uint8Array([9, 1, 2, 3, 9]);
    const writing = characteristic[method](new DataView(buffer.buffer, 1, 3));
    buffer.fill(0);
    const message = app.take("bt.write");
    assert.deepEqual(message, { t: "bt.write", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, data: "010203",
                                response, req: message.req }, method);
    assert.equal(characteristic.value, before, `${method}: value before the answer`);
    app.answer(message);
    assert.equal(await writing, undefined);
    assert.deepEqual(bytes(characteristic.value), [1, 2, 3], method);
    characteristic.value.setUint8(0, 7); // the page's own copy
  }
  const whole = characteristic.writeValueWithoutResponse(new Uint8Array(512).fill(0xab).buffer);
  const message = app.take("bt.write");
  assert.equal(message.data, "ab".repeat(512));
  app.answer(message);
  await whole;

  const refusals = [
    ["513 bytes", () => characteristic.writeValueWithResponse(new Uint8Array(513)), "InvalidModificationError",
     "Value can't exceed 512 bytes."],
    ["not a BufferSource", () => characteristic.writeValue([1, 2]), "TypeError"],
    ["no value", () => characteristic.writeValueWithoutResponse(), "TypeError"],
  ];
  for (const [name, call, errorName, text] of refusals) {
    let promise;
    assert.doesNotThrow(() => (promise = call()), name);
    const error = await rejection(promise);
    assert.equal(error.name, errorName, name);
    if (text) assert.equal(error.message, text, name);
  }
  app.none("bt.write");
});

test("notifications bubble from the characteristic to navigator.bluetooth, the characteristic their target", async () => {
  const app = page();
  const { device, service, characteristic } = await connected(app);
  const starting = characteristic.startNotifications();
  const start = app.take("bt.notify");
  assert.deepEqual(start, { t: "bt.notify", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, on: true,
                            req: start.req });
  app.answer(start);
  assert.equal(await starting, characteristic);

  const path = [];
  const names = new Map([[characteristic, "characteristic"], [service, "service"], [device, "device"],
                         [app.bluetooth, "bluetooth"]]);
  let stopAt = null;
  for (const [object, name] of names) {
    object.addEventListener("characteristicvaluechanged", (event) => {
      assert.equal(event.target, characteristic);
      path.push([name, event.currentTarget === object, event.eventPhase, bytes(event.target.value)[0]]);
      if (name === stopAt) event.stopPropagation();
    });
  }
  // A throwing handler is reported; the listeners after it still run.
  service.oncharacteristicvaluechanged = () => {
    throw new Error("page bug");
  };
  app.deliver({ t: "bt.value", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, data: "01" });
  assert.deepEqual(path, [["characteristic", true, 2, 1], ["service", true, 3, 1], ["device", true, 3, 1],
                          ["bluetooth", true, 3, 1]]);
  assert.deepEqual(app.reported.map((error) => error.message), ["page bug"]);
  assert.deepEqual(bytes(characteristic.value), [1]);

  path.length = 0;
  stopAt = "service";
  service.oncharacteristicvaluechanged = null;
  app.deliver({ t: "bt.value", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, data: "02" });
  assert.deepEqual(path.map(([name]) => name), ["characteristic", "service"]);

  // Values for another characteristic, or after stopNotifications, reach nobody.
  path.length = 0;
  app.deliver({ t: "bt.value", device: "dev-1", svc: HEART_RATE, chr: CONTROL_POINT, data: "03" });
  const stopping = characteristic.stopNotifications();
  const stop = app.take("bt.notify");
  assert.equal(stop.on, false);
  app.deliver({ t: "bt.value", device: "dev-1", svc: HEART_RATE, chr: MEASUREMENT, data: "04" });
  app.answer(stop);
  assert.equal(await stopping, characteristic);
  assert.deepEqual(path, []);
  assert.deepEqual(bytes(characteristic.value), [2]);

  const silent = await connected(page(), { ...ALL, notify: false, indicate: false });
  assert.equal((await rejection(silent.characteristic.startNotifications())).name, "NotSupportedError");
});

test("a lost link fails the calls under way with NetworkError, once, and leaves the old objects invalid", async () => {
  const app = page();
  const { device, service, characteristic } = await connected(app);
  const disconnections = [];
  device.addEventListener("gattserverdisconnected", (event) => disconnections.push(["device", event.target]));
  app.bluetooth.ongattserverdisconnected = (event) => disconnections.push(["bluetooth", event.target]);

  const reading = characteristic.readValue();
  const read = app.take("bt.read");
  const writing = characteristic.writeValueWithResponse(new Uint8Array([1]));
  app.take("bt.write");
  app.deliver({ t: "bt.disconnected", device: "dev-1" }, { t: "bt.disconnected", device: "dev-1" });
  app.answer(read, { data: "01" }); // too late: the link it came over is gone
  for (const call of [reading, writing]) {
    const error = await rejection(call);
    assert.equal(error.name, "NetworkError");
    assert.match(error.message, /^GATT Server is disconnected\./);
  }
  assert.deepEqual(disconnections, [["device", device], ["bluetooth", device]]);
  assert.equal(device.gatt.connected, false);
  assert.equal(characteristic.value, null);

  const whileDown = [
    () => characteristic.readValue(),
    () => characteristic.writeValueWithoutResponse(new Uint8Array([1])),
    () => characteristic.startNotifications(),
    () => service.getCharacteristic(MEASUREMENT),
    () => device.gatt.getPrimaryServices(),
  ];
  for (const call of whileDown) assert.equal((await rejection(call())).name, "NetworkError", String(call));
  assert.deepEqual(app.sent, []);

  const reconnecting = device.gatt.connect();
  app.answer(app.take("bt.connect"));
  assert.equal(await reconnecting, device.gatt);
  const stale = [
    () => characteristic.readValue(),
    () => characteristic.writeValue(new Uint8Array([1])),
    () => characteristic.startNotifications(),
    () => characteristic.stopNotifications(),
    () => characteristic.getDescriptors(),
    () => service.getCharacteristics(),
  ];
  for (const call of stale) assert.equal((await rejection(call())).name, "InvalidStateError", String(call));
  assert.deepEqual(app.sent, []);
  const fresh = device.gatt.getPrimaryService(HEART_RATE);
  app.answer(app.take("bt.services"), { services: [HEART_RATE] });
  assert.notEqual(await fresh, service);

  // The page's own disconnect() tells the app first, and the page once.
  disconnections.length = 0;
  device.gatt.disconnect();
  assert.equal(app.take("bt.disconnect").device, "dev-1");
  assert.equal(device.gatt.connected, false);
  app.deliver({ t: "bt.disconnected", device: "dev-1" });
  device.gatt.disconnect();
  assert.deepEqual(disconnections.map(([where]) => where), ["device", "bluetooth"]);
  app.none("bt.disconnect");
});

test("disconnect() calls off a connect() under way; a later answer leaves no link behind", async () => {
  const app = page();
  const device = await chosenDevice(app);
  const first = device.gatt.connect();
  const second = device.gatt.connect();
  const connect = app.take("bt.connect");
  app.none("bt.connect");
  device.gatt.disconnect();
  assert.equal(app.take("bt.disconnect").device, "dev-1");
  for (const attempt of [first, second]) assert.equal((await rejection(attempt)).name, "AbortError");
  app.answer(connect);
  await settle();
  assert.equal(device.gatt.connected, false);
  assert.equal(app.take("bt.disconnect").device, "dev-1");

  const failing = device.gatt.connect();
  app.refuse(app.take("bt.connect"), "NetworkError", "Connection failed for unknown reason.");
  assert.equal((await rejection(failing)).message, "Connection failed for unknown reason.");
});

test("watchAdvertisements: signals already aborted, aborted while pending and while watching", async () => {
  const app = page();
  const device = await chosenDevice(app);
  const aborted = new AbortController();
  aborted.abort();
  assert.equal((await rejection(device.watchAdvertisements({ signal: aborted.signal }))).name, "AbortError");
  assert.ok((await rejection(device.watchAdvertisements({ signal: {} }))) instanceof TypeError);
  app.none("bt.watch");

  const pending = new AbortController();
  const cancelled = device.watchAdvertisements({ signal: pending.signal });
  assert.equal(app.take("bt.watch").on, true);
  assert.equal((await rejection(device.watchAdvertisements())).name, "InvalidStateError");
  pending.abort();
  assert.equal(device.watchingAdvertisements, false);
  assert.equal((await rejection(cancelled)).name, "AbortError");
  assert.equal(app.take("bt.watch").on, false);

  const events = [];
  device.addEventListener("advertisementreceived", (event) => events.push(event));
  const advertisement = {
    t: "bt.adv", device: "dev-1", name: "Light", rssi: -60, txPower: 4, uuids: [HEART_RATE],
    mfr: { 89: "0102", 76: "0215aa" }, svcData: { [HEART_RATE]: "ff" },
  };
  const watching = new AbortController();
  const watch = device.watchAdvertisements({ signal: watching.signal });
  const on = app.take("bt.watch");
  app.deliver(advertisement); // not yet watching
  app.answer(on);
  assert.equal(await watch, undefined);
  assert.equal(device.watchingAdvertisements, true);
  assert.equal(await device.watchAdvertisements(), undefined, "already watching");
  app.deliver(advertisement);
  assert.equal(events.length, 1);
  const [event] = events;
  assert.ok(event instanceof app.window.BluetoothAdvertisingEvent);
  assert.deepEqual([event.device, event.name, event.rssi, event.txPower, event.appearance, event.bubbles],
                   [device, "Light", -60, 4, null, true]);
  assert.deepEqual(event.uuids, [HEART_RATE]);
  assert.ok(Object.isFrozen(event.uuids));
  assert.deepEqual([...event.manufacturerData.keys()], [89], "Apple's iBeacon data is blocklisted");
  assert.deepEqual(bytes(event.manufacturerData.get(89)), [1, 2]);
  assert.deepEqual(bytes(event.serviceData.get(HEART_RATE)), [0xff]);
  assert.ok(event.manufacturerData instanceof app.window.BluetoothManufacturerDataMap);

  watching.abort();
  assert.equal(device.watchingAdvertisements, false);
  assert.equal(app.take("bt.watch").on, false);
  app.deliver(advertisement);
  assert.equal(events.length, 1);

  const refused = device.watchAdvertisements();
  app.refuse(app.take("bt.watch"), "InvalidStateError", "Bluetooth is off.");
  assert.equal((await rejection(refused)).name, "InvalidStateError");
  assert.equal(device.watchingAdvertisements, false);
});

test("availabilitychanged fires only when the availability changes", async () => {
  const app = page(); // the page learnt: available
  const heard = [];
  app.bluetooth.addEventListener("availabilitychanged", (event) => heard.push(event.value));
  app.bluetooth.onavailabilitychanged = (event) => heard.push(`handler ${event.value}`);
  for (const available of [true, false, false, true, true])
    app.deliver({ t: "bt.availability", available });
  assert.deepEqual(heard, [false, "handler false", true, "handler true"]);

  const asking = app.bluetooth.getAvailability();
  app.answer(app.take("bt.availability"), { available: false });
  assert.equal(await asking, false);
  app.deliver({ t: "bt.availability", available: false });
  assert.equal(heard.length, 4, "the answer was already the news");

  // Before the page has heard, the first report is where it starts from, not news.
  const early = page({ available: null });
  const fresh = [];
  early.bluetooth.addEventListener("availabilitychanged", (event) => fresh.push(event.value));
  early.deliver({ t: "bt.availability", available: false }, { t: "bt.availability", available: true });
  assert.deepEqual(fresh, [true]);
});

test("the page's hello ends the session: calls under way fail and links are reported lost", async () => {
  const app = page();
  const { device, characteristic } = await connected(app);
  const lost = [];
  device.ongattserverdisconnected = () => lost.push(device.gatt.connected);
  const reading = characteristic.readValue();
  const listing = app.bluetooth.getDevices();
  app.window.__orvane.post({ t: "hello" });
  assert.equal((await rejection(reading)).name, "NetworkError");
  assert.equal((await rejection(listing)).name, "NetworkError");
  assert.deepEqual(lost, [false]);
});
