// The page's side of Web Bluetooth's rules, under Node, with the registries
// the app is built with: UUID names, requestDevice's options (checks and
// their order) and the blocklists.
//   node --test tests/web/

import { test } from "node:test";
import assert from "node:assert/strict";
import { readResource as read, registries } from "./registries.mjs";

const load = (tables) =>
  new Function(`${read("webbluetooth-rules.js").replace("__ORVANE_BLUETOOTH_REGISTRIES__", JSON.stringify(tables))}
return WebBluetoothRules;`)();
const R = load(registries);
const U = R.BluetoothUUID;

test("BluetoothUUID resolves aliases, lower-case UUIDs and the registries' names", () => {
  const cases = [
    [U.getService, 0x180d, "0000180d-0000-1000-8000-00805f9b34fb"],
    [U.getService, "heart_rate", "0000180d-0000-1000-8000-00805f9b34fb"],
    [U.getService, "0000ffe0-0000-1000-8000-00805f9b34fb", "0000ffe0-0000-1000-8000-00805f9b34fb"],
    [U.getCharacteristic, "heart_rate_measurement", "00002a37-0000-1000-8000-00805f9b34fb"],
    [U.getDescriptor, "gatt.client_characteristic_configuration", "00002902-0000-1000-8000-00805f9b34fb"],
    [U.getDescriptor, "value_trigger_setting", "0000290a-0000-1000-8000-00805f9b34fb"],
    [U.canonicalUUID, 0xdeadbeef, "deadbeef-0000-1000-8000-00805f9b34fb"],
    [U.canonicalUUID, -1, "ffffffff-0000-1000-8000-00805f9b34fb"],
    [U.canonicalUUID, 2 ** 32 + 0x2a37, "00002a37-0000-1000-8000-00805f9b34fb"],
  ];
  for (const [get, name, uuid] of cases) assert.equal(get(name), uuid, `${get.name}(${name})`);
});

test("BluetoothUUID refuses what is not a lower-case UUID or a name of that kind", () => {
  const refused = [
    [U.getService, "0000180D-0000-1000-8000-00805f9b34fb"],
    [U.getService, "180d"],
    [U.getService, "Heart_Rate"],
    [U.getService, "heart_rate_measurement"],
    [U.getCharacteristic, "heart_rate"],
    [U.getService, "constructor"],
    [U.getService, "__proto__"],
    [U.getService, "toString"],
    [U.getService, ""],
    [U.getService, true],
    [U.getService, undefined],
  ];
  for (const [get, name] of refused) assert.throws(() => get(name), TypeError, `${get.name}(${String(name)})`);
  assert.throws(() => U.getCharacteristic("nope"), {
    name: "TypeError",
    message: /^Invalid Characteristic name: 'nope'\. .*gatt\/characteristics/,
  });
});

const gesture = () => true;
const refusal = (options, acting = gesture) => {
  try {
    R.canonicalRequestOptions(options, acting);
  } catch (error) {
    return [error.name, error.message];
  }
  return null;
};

test("requestDevice's options are checked in the standard's order", () => {
  const big = "é".repeat(125); // 250 bytes in UTF-8, 125 characters
  const cases = [
    ["no options", undefined, "TypeError", /Either 'filters'/],
    ["exclusions without filters, before the gesture", { exclusionFilters: [{}], acceptAllDevices: true }, "TypeError",
     /'exclusionFilters' is present/],
    ["filters and acceptAllDevices", { filters: [{ name: "a" }], acceptAllDevices: true }, "TypeError", /but not both/],
    ["empty filters", { filters: [] }, "TypeError", /non-empty to find any devices/],
    ["empty exclusions", { filters: [{ name: "a" }], exclusionFilters: [] }, "TypeError", /non-empty to exclude/],
    ["empty filter", { filters: [{}] }, "TypeError", /restrict the devices/],
    ["empty services", { filters: [{ services: [] }] }, "TypeError", /at least one service/],
    ["unknown service", { filters: [{ services: ["nope"] }] }, "TypeError", /Invalid Service name: 'nope'/],
    ["long name", { filters: [{ name: big }] }, "TypeError", /248 bytes/],
    ["empty namePrefix", { filters: [{ namePrefix: "" }] }, "TypeError", /'namePrefix', if present/],
    ["long namePrefix", { filters: [{ namePrefix: big }] }, "TypeError", /248 bytes/],
    ["empty manufacturerData", { filters: [{ manufacturerData: [] }] }, "TypeError", /'manufacturerData', if present/],
    ["duplicate company", { filters: [{ manufacturerData: [{ companyIdentifier: 1 }, { companyIdentifier: 1 }] }] },
     "TypeError", /more than one 'companyIdentifier'/],
    ["company out of range", { filters: [{ manufacturerData: [{ companyIdentifier: 65536 }] }] }, "TypeError",
     /companyIdentifier/],
    ["empty dataPrefix", { filters: [{ manufacturerData: [{ companyIdentifier: 1, dataPrefix: new Uint8Array() }] }] },
     "TypeError", /'dataPrefix', if present/],
    ["mask length", { filters: [{ serviceData: [{ service: "heart_rate", dataPrefix: new Uint8Array(2),
                                                  mask: new Uint8Array(1) }] }] },
     "TypeError", /does not match 'mask' size/],
    ["unknown optional service", { acceptAllDevices: true, optionalServices: ["nope"] }, "TypeError",
     /Invalid Service name/],
  ];
  for (const [name, options, errorName, message] of cases) {
    const got = refusal(options);
    assert.ok(got, `${name}: accepted`);
    assert.equal(got[0], errorName, name);
    assert.match(got[1], message, name);
  }
  // The gesture comes after the members' combination and before the lists.
  let asked = 0;
  const noGesture = () => (asked++, false);
  assert.equal(refusal({ filters: [{ name: "a" }], acceptAllDevices: true }, noGesture)[0], "TypeError");
  assert.equal(asked, 0);
  assert.deepEqual(refusal({ filters: [] }, noGesture), [
    "SecurityError", "Must be handling a user gesture to show a permission request."]);
  assert.equal(asked, 1);
});

test("accepted options come out in the app's form", () => {
  const request = R.canonicalRequestOptions({
    filters: [
      { services: ["heart_rate", 0xffe0], namePrefix: "Light" },
      { manufacturerData: [{ companyIdentifier: 0x59, dataPrefix: new Uint8Array([1, 2]).subarray(1) }] },
      { serviceData: [{ service: "battery_service", dataPrefix: new Uint8Array([7, 8]), mask: new Uint8Array([15, 255]) }] },
    ],
    optionalServices: ["battery_service"],
    optionalManufacturerData: [0x4c],
  }, gesture);
  assert.deepEqual(request, {
    acceptAllDevices: false,
    filters: [
      { services: ["0000180d-0000-1000-8000-00805f9b34fb", "0000ffe0-0000-1000-8000-00805f9b34fb"], namePrefix: "Light" },
      { manufacturerData: [{ companyIdentifier: 0x59, dataPrefix: [2], mask: [255] }] },
      { serviceData: [{ service: "0000180f-0000-1000-8000-00805f9b34fb", dataPrefix: [7, 8], mask: [15, 255] }] },
    ],
    optionalServices: ["0000180f-0000-1000-8000-00805f9b34fb"],
    optionalManufacturerData: [0x4c],
  });
  assert.deepEqual(R.canonicalRequestOptions({ acceptAllDevices: true }, gesture),
                   { acceptAllDevices: true, optionalServices: [], optionalManufacturerData: [] });
  // 248 bytes exactly is allowed.
  assert.equal(R.canonicalRequestOptions({ filters: [{ name: "é".repeat(124) }] }, gesture).filters[0].name.length, 124);
});

test("the blocklists mirror the app's and an unreadable one forbids everything", () => {
  assert.ok(R.isExcluded("00001812-0000-1000-8000-00805f9b34fb"));
  assert.ok(R.isExcluded("00060000-0000-1000-8000-00805f9b34fb"));
  assert.ok(!R.isExcluded("00002902-0000-1000-8000-00805f9b34fb"));
  assert.ok(R.isWriteExcluded("00002902-0000-1000-8000-00805f9b34fb"));
  assert.ok(!R.isReadExcluded("00002902-0000-1000-8000-00805f9b34fb"));
  assert.ok(R.isWriteExcluded("00002a25-0000-1000-8000-00805f9b34fb"));
  assert.ok(!R.isExcluded("0000180d-0000-1000-8000-00805f9b34fb"));
  assert.equal(R.parseGattBlocklist(registries.gattBlocklist).size, 12);
  assert.ok(R.isManufacturerDataBlocked(0x4c, [0x02, 0x15, 0x01]));
  assert.ok(!R.isManufacturerDataBlocked(0x4c, [0x10]));
  assert.ok(!R.isManufacturerDataBlocked(0x59, [0x02, 0x15]));

  for (const bad of ["1812\n", "00001812-0000-1000-8000-00805f9b34fb exclude-all\n",
                     "00001812-0000-1000-8000-00805f9b34fb\n00001812-0000-1000-8000-00805f9b34fb\n"])
    assert.equal(R.parseGattBlocklist(bad), null, bad);
  for (const bad of ["manufacturer 4c advdata-02\n", "manufacturer 4c advdata-0215/ff\n", "maker 4c advdata-02/ff\n"])
    assert.equal(R.parseManufacturerBlocklist(bad), null, bad);

  const broken = load({ ...registries, gattBlocklist: "garbage", manufacturerBlocklist: "garbage" });
  assert.ok(broken.isExcluded("0000180d-0000-1000-8000-00805f9b34fb"));
  assert.ok(broken.isManufacturerDataBlocked(0x59, []));
});
