// Web Bluetooth's rules on the page's side: GATT UUID names, the canonical
// form of requestDevice's options and the registries' blocklists. They give
// the page the standard errors early and in the standard order; the app
// checks every rule again on its side, where the page cannot reach.
//
// `registries` is {names: {service, characteristic, descriptor: {name: uuid}},
// gattBlocklist: text, manufacturerBlocklist: text}, filled in by the app
// from the copies it is built with.
const WebBluetoothRules = ((registries) => {
  "use strict";

  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const NAME = /^[a-z0-9_.-]+$/;
  const BASE = "-0000-1000-8000-00805f9b34fb";
  const MAX_NAME_BYTES = 248;

  // Null-prototype copies: "constructor" or "__proto__" must not pass for a name.
  const tables = {};
  for (const kind of ["service", "characteristic", "descriptor"])
    tables[kind] = Object.assign(Object.create(null), registries.names?.[kind] ?? {});

  const EXAMPLES = {
    service: ["Service", "services", "alert_notification"],
    characteristic: ["Characteristic", "characteristics", "aerobic_heart_rate_lower_limit"],
    descriptor: ["Descriptor", "descriptors", "gatt.characteristic_presentation_format"],
  };

  function canonicalUUID(alias) {
    return (Number(alias) >>> 0).toString(16).padStart(8, "0") + BASE;
  }

  // WebIDL's (DOMString or unsigned long): a number is an alias, anything
  // else is taken as its text.
  function resolveUUIDName(name, kind) {
    if (typeof name === "number") return canonicalUUID(name);
    const text = String(name);
    if (UUID.test(text)) return text;
    if (NAME.test(text) && text in tables[kind]) return tables[kind][text];
    const [label, list, example] = EXAMPLES[kind];
    throw new TypeError(
      `Invalid ${label} name: '${text}'. It must be a valid UUID alias (e.g. 0x1234), UUID (lowercase hex ` +
        `characters e.g. '00001234-0000-1000-8000-00805f9b34fb'), or recognized standard name from ` +
        `https://www.bluetooth.com/specifications/gatt/${list} e.g. '${example}'.`,
    );
  }

  const BluetoothUUID = Object.freeze({
    getService: (name) => resolveUUIDName(name, "service"),
    getCharacteristic: (name) => resolveUUIDName(name, "characteristic"),
    getDescriptor: (name) => resolveUUIDName(name, "descriptor"),
    canonicalUUID,
  });

  const utf8Length = (text) => new TextEncoder().encode(text).length;

  // A BufferSource's bytes, copied; a TypeError for anything else.
  function bytesOf(source, what) {
    if (ArrayBuffer.isView(source))
      return new Uint8Array(source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength));
    if (source instanceof ArrayBuffer) return new Uint8Array(source.slice(0));
    throw new TypeError(`'${what}' must be an ArrayBuffer or an ArrayBufferView.`);
  }

  // WebIDL's [EnforceRange] unsigned short.
  function unsignedShort(value, what) {
    const number = Number(value);
    if (!Number.isFinite(number) || Math.trunc(number) < 0 || Math.trunc(number) > 0xffff)
      throw new TypeError(`'${what}' must be a number from 0 to 65535.`);
    return Math.trunc(number);
  }

  function sequence(value, what) {
    if (value === null || typeof value !== "object" || typeof value[Symbol.iterator] !== "function")
      throw new TypeError(`'${what}' must be a sequence.`);
    return [...value];
  }

  function dataFilter(init) {
    const prefix = init.dataPrefix === undefined ? new Uint8Array(0) : bytesOf(init.dataPrefix, "dataPrefix");
    if (init.dataPrefix !== undefined && prefix.length === 0)
      throw new TypeError("'dataPrefix', if present, must be non-empty.");
    let mask;
    if (init.mask === undefined) mask = new Uint8Array(prefix.length).fill(0xff);
    else {
      mask = bytesOf(init.mask, "mask");
      if (mask.length !== prefix.length) throw new TypeError("'dataPrefix' size does not match 'mask' size.");
    }
    return { dataPrefix: [...prefix], mask: [...mask] };
  }

  // One BluetoothLEScanFilterInit, in the form the app takes: UUIDs
  // resolved, data as byte arrays.
  function canonicalFilter(init) {
    if (init === null || typeof init !== "object") throw new TypeError("A filter must be an object.");
    const { name, namePrefix, services, manufacturerData, serviceData } = init;
    if ([name, namePrefix, services, manufacturerData, serviceData].every((member) => member === undefined))
      throw new TypeError("A filter must restrict the devices in some way.");
    const filter = {};
    if (services !== undefined) {
      const list = sequence(services, "services");
      if (list.length === 0) throw new TypeError("'services', if present, must contain at least one service.");
      filter.services = list.map(BluetoothUUID.getService);
    }
    if (name !== undefined) {
      filter.name = String(name);
      if (utf8Length(filter.name) > MAX_NAME_BYTES) throw new TypeError("A device name can't be longer than 248 bytes.");
    }
    if (namePrefix !== undefined) {
      filter.namePrefix = String(namePrefix);
      if (filter.namePrefix.length === 0) throw new TypeError("'namePrefix', if present, must be non-empty.");
      if (utf8Length(filter.namePrefix) > MAX_NAME_BYTES)
        throw new TypeError("A device name can't be longer than 248 bytes.");
    }
    if (manufacturerData !== undefined) {
      const list = sequence(manufacturerData, "manufacturerData");
      if (list.length === 0) throw new TypeError("'manufacturerData', if present, must be non-empty to filter devices.");
      const seen = new Set();
      filter.manufacturerData = list.map((entry) => {
        const companyIdentifier = unsignedShort(entry?.companyIdentifier, "companyIdentifier");
        if (seen.has(companyIdentifier))
          throw new TypeError("'manufacturerData' cannot contain more than one 'companyIdentifier'.");
        seen.add(companyIdentifier);
        return { companyIdentifier, ...dataFilter(entry) };
      });
    }
    if (serviceData !== undefined) {
      const list = sequence(serviceData, "serviceData");
      if (list.length === 0) throw new TypeError("'serviceData', if present, must be non-empty to filter devices.");
      filter.serviceData = list.map((entry) => ({ service: BluetoothUUID.getService(entry?.service), ...dataFilter(entry) }));
    }
    return filter;
  }

  // requestDevice's options, checked in the order the standard gives:
  // the members' combination, then the user's gesture (`acting()`), then
  // each list. The form the app takes, or a thrown TypeError/SecurityError.
  function canonicalRequestOptions(options, acting) {
    const init = options ?? {};
    if (typeof init !== "object") throw new TypeError("The options must be an object.");
    if (init.exclusionFilters !== undefined && init.filters === undefined)
      throw new TypeError("'filters' member must be present if 'exclusionFilters' is present.");
    if ((init.filters !== undefined) === Boolean(init.acceptAllDevices))
      throw new TypeError("Either 'filters' should be present or 'acceptAllDevices' should be true, but not both.");
    if (!acting())
      throw new DOMException("Must be handling a user gesture to show a permission request.", "SecurityError");
    const request = { acceptAllDevices: Boolean(init.acceptAllDevices) };
    if (!request.acceptAllDevices) {
      const filters = sequence(init.filters, "filters");
      if (filters.length === 0) throw new TypeError("'filters' member must be non-empty to find any devices.");
      request.filters = filters.map(canonicalFilter);
    }
    if (init.exclusionFilters !== undefined) {
      const exclusions = sequence(init.exclusionFilters, "exclusionFilters");
      if (exclusions.length === 0)
        throw new TypeError("'exclusionFilters' member must be non-empty to exclude any device.");
      request.exclusionFilters = exclusions.map(canonicalFilter);
    }
    request.optionalServices =
      init.optionalServices === undefined ? [] : sequence(init.optionalServices, "optionalServices").map(BluetoothUUID.getService);
    request.optionalManufacturerData =
      init.optionalManufacturerData === undefined
        ? []
        : sequence(init.optionalManufacturerData, "optionalManufacturerData").map((id) =>
            unsignedShort(id, "optionalManufacturerData"),
          );
    return request;
  }

  // The registries' lists, read the way the app reads them; a line not
  // understood leaves the whole list unread (null).
  function meaningfulLines(text) {
    return String(text)
      .split("\n")
      .map((line) => line.replace(/\r$/, ""))
      .filter((line) => line.length > 0 && !line.startsWith("#"))
      .map((line) => line.split(" ").filter((word) => word.length > 0))
      .filter((words) => words.length > 0);
  }

  const LONG_UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

  function parseGattBlocklist(text) {
    const list = new Map();
    for (const words of meaningfulLines(text)) {
      const [uuid, kind = "exclude"] = words;
      if (words.length > 2 || !LONG_UUID.test(uuid)) return null;
      if (words.length === 2 && kind !== "exclude-reads" && kind !== "exclude-writes") return null;
      if (list.has(uuid.toLowerCase())) return null;
      list.set(uuid.toLowerCase(), kind);
    }
    return list;
  }

  const HEX = /^(?:[0-9a-fA-F]{2})+$/;
  const hexBytes = (text) => text.match(/../g).map((pair) => parseInt(pair, 16));

  function parseManufacturerBlocklist(text) {
    const list = [];
    for (const words of meaningfulLines(text)) {
      const match = words.length === 3 && words[0] === "manufacturer" && /^advdata-([^/]*)\/(.*)$/.exec(words[2]);
      if (!match || !/^[0-9a-fA-F]{1,4}$/.test(words[1]) || !HEX.test(match[1]) || !HEX.test(match[2])) return null;
      if (match[1].length !== match[2].length) return null;
      list.push({ companyIdentifier: parseInt(words[1], 16), dataPrefix: hexBytes(match[1]), mask: hexBytes(match[2]) });
    }
    return list;
  }

  // An unreadable list forbids everything rather than nothing.
  const gattBlocklist = parseGattBlocklist(registries.gattBlocklist ?? "");
  const manufacturerBlocklist = parseManufacturerBlocklist(registries.manufacturerBlocklist ?? "");

  const blocked = (uuid, kinds) => gattBlocklist === null || kinds.includes(gattBlocklist.get(uuid));
  const isExcluded = (uuid) => blocked(uuid, ["exclude"]);
  const isReadExcluded = (uuid) => blocked(uuid, ["exclude", "exclude-reads"]);
  const isWriteExcluded = (uuid) => blocked(uuid, ["exclude", "exclude-writes"]);

  function isManufacturerDataBlocked(companyIdentifier, data) {
    if (manufacturerBlocklist === null) return true;
    return manufacturerBlocklist.some(
      (entry) =>
        entry.companyIdentifier === companyIdentifier &&
        data.length >= entry.dataPrefix.length &&
        entry.dataPrefix.every((byte, i) => (data[i] & entry.mask[i]) === (byte & entry.mask[i])),
    );
  }

  return Object.freeze({
    BluetoothUUID,
    canonicalFilter,
    canonicalRequestOptions,
    parseGattBlocklist,
    parseManufacturerBlocklist,
    isExcluded,
    isReadExcluded,
    isWriteExcluded,
    isManufacturerDataBlocked,
  });
})(__ORVANE_BLUETOOTH_REGISTRIES__);
