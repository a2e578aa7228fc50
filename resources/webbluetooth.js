// Orvane's Web Bluetooth: `navigator.bluetooth` and its interfaces, spoken
// over the bridge's "bt.*" messages (see orvane.d.ts). Injected after
// bridge.js and webbluetooth-rules.js into the top frame; the rules give the
// early errors, the app checks every rule again on its side.
(() => {
  "use strict";
  const bridge = window.__orvane;
  if (!bridge || typeof WebBluetoothRules === "undefined" || "BluetoothUUID" in window) return;
  const Rules = WebBluetoothRules;
  const nav = window.navigator;

  // The page shares this world and may replace these on EventTarget; the
  // objects here still dispatch and listen the standard way.
  const { addEventListener, removeEventListener, dispatchEvent } = EventTarget.prototype;
  const { stopPropagation, stopImmediatePropagation } = Event.prototype;
  const cancelBubbleSetter = Object.getOwnPropertyDescriptor(Event.prototype, "cancelBubble")?.set;
  const arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const abortSignalAborted = Object.getOwnPropertyDescriptor(AbortSignal.prototype, "aborted").get;

  const KEY = Symbol("construct");
  const MAX_VALUE_BYTES = 512;

  // ---- Small helpers ---------------------------------------------------

  function report(error) {
    try {
      if (typeof window.reportError === "function") window.reportError(error);
      else console.error(error);
    } catch {
      // Nothing left to tell.
    }
  }

  // A promise-returning operation never throws: its errors reject. The
  // body's own promise goes back as it is, with no extra turns before the
  // page hears the answer.
  const promised = (body) => {
    try {
      return Promise.resolve(body());
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const domError = (name, message) => new DOMException(message, name);
  const disconnectedError = () =>
    domError(
      "NetworkError",
      "GATT Server is disconnected. Cannot perform GATT operations. (Re)connect first with `device.gatt.connect`.",
    );
  const notPermitted = () => domError("NotSupportedError", "GATT operation not permitted.");
  const abortError = () => domError("AbortError", "The Bluetooth operation was cancelled.");

  function requireArguments(args, count) {
    if (args.length < count)
      throw new TypeError(`${count} argument${count > 1 ? "s" : ""} required, but only ${args.length} present.`);
  }

  function isArrayBuffer(value) {
    try {
      Reflect.apply(arrayBufferLength, value, []);
      return true;
    } catch {
      return false;
    }
  }

  // WebIDL's BufferSource: its bytes, copied now, so later changes to the
  // page's buffer don't reach what is sent.
  function copyBytes(value) {
    let buffer, offset, length;
    if (ArrayBuffer.isView(value)) {
      buffer = value.buffer;
      offset = value.byteOffset;
      length = value.byteLength;
    } else if (isArrayBuffer(value)) {
      buffer = value;
      offset = 0;
      length = value.byteLength;
    } else throw new TypeError("The provided value is not of type '(ArrayBuffer or ArrayBufferView)'.");
    if (!isArrayBuffer(buffer)) throw new TypeError("The provided ArrayBufferView value must not be shared.");
    // A detached buffer holds no bytes (and can't be viewed).
    if (length === 0) return new Uint8Array(0);
    return new Uint8Array(buffer, offset, length).slice();
  }

  const HEX = /^(?:[0-9a-fA-F]{2})*$/;
  function bytesFromHex(text) {
    if (typeof text !== "string" || !HEX.test(text)) return null;
    const bytes = new Uint8Array(text.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(text.substr(i * 2, 2), 16);
    return bytes;
  }
  // By table: a write's value is turned to text on every call.
  const HEX_BYTES = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, "0"));
  function hexOf(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i++) text += HEX_BYTES[bytes[i]];
    return text;
  }
  // A view of bytes nobody else holds (a copy made here).
  const viewOf = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const uuidOf = (value) => (typeof value === "string" && UUID.test(value.toLowerCase()) ? value.toLowerCase() : null);

  // WebIDL integer conversions without [EnforceRange]: wrap around.
  function integer(value, bits, signed) {
    const number = Math.trunc(Number(value));
    if (!Number.isFinite(number)) return 0;
    const size = 2 ** bits;
    const wrapped = ((number % size) + size) % size;
    return signed && wrapped >= size / 2 ? wrapped - size : wrapped;
  }

  // ---- Messages to and from the app ------------------------------------

  let nextRequest = 1;
  const waiting = new Map(); // req -> {resolve, reject}

  function ask(message) {
    return new Promise((resolve, reject) => {
      const req = nextRequest++;
      waiting.set(req, { resolve, reject });
      try {
        // The message is the caller's own literal.
        message.req = req;
        bridge.post(message);
      } catch (error) {
        waiting.delete(req);
        reject(error);
      }
    });
  }

  function errorFromAnswer(answer) {
    const message = typeof answer.message === "string" ? answer.message : "";
    if (answer.name === "TypeError") return new TypeError(message);
    return domError(typeof answer.name === "string" && answer.name ? answer.name : "UnknownError", message);
  }

  bridge.on("bt.res", (answer) => {
    const entry = waiting.get(answer.req);
    if (!entry) return;
    waiting.delete(answer.req);
    if (answer.ok === true) entry.resolve(answer);
    else entry.reject(errorFromAnswer(answer));
  });

  // Every object's hidden state, by object; also the brand check.
  const internals = new WeakMap();
  function internal(object, kind) {
    const state = internals.get(object);
    if (!state || state.kind !== kind) throw new TypeError("Illegal invocation");
    return state;
  }

  // ---- Events ----------------------------------------------------------

  const NONE = 0;
  const AT_TARGET = 2;
  const BUBBLING_PHASE = 3;

  // The Bluetooth tree: characteristic -> service -> device -> navigator.bluetooth.
  function parentOf(object) {
    const state = internals.get(object);
    switch (state?.kind) {
      case "characteristic":
        return state.service.object;
      case "service":
        return state.device.object;
      case "device":
        return bluetooth;
      default:
        return null;
    }
  }

  // These objects are not nodes, so the event is dispatched at each object of
  // its path in turn, with the target, phase and stops the page would see in
  // a tree.
  function fire(target, event) {
    const path = [target];
    if (event.bubbles) for (let parent = parentOf(target); parent; parent = parentOf(parent)) path.push(parent);
    let stopped = false;
    let phase = NONE;
    let dispatching = false;
    const stop = (original) =>
      function () {
        stopped = true;
        Reflect.apply(original, event, []);
      };
    Object.defineProperties(event, {
      target: { get: () => target, configurable: true },
      srcElement: { get: () => target, configurable: true },
      eventPhase: { get: () => phase, configurable: true },
      composedPath: { value: () => (dispatching ? path.slice() : []), configurable: true, writable: true },
      stopPropagation: { value: stop(stopPropagation), configurable: true, writable: true },
      stopImmediatePropagation: { value: stop(stopImmediatePropagation), configurable: true, writable: true },
      cancelBubble: {
        get: () => stopped,
        set: (value) => {
          if (!value) return;
          stopped = true;
          if (cancelBubbleSetter) Reflect.apply(cancelBubbleSetter, event, [true]);
        },
        configurable: true,
      },
    });
    dispatching = true;
    for (let i = 0; i < path.length && !stopped; i++) {
      phase = i === 0 ? AT_TARGET : BUBBLING_PHASE;
      try {
        Reflect.apply(dispatchEvent, path[i], [event]);
      } catch (error) {
        report(error);
      }
    }
    dispatching = false;
    phase = NONE;
  }

  // EventHandler IDL attributes, as HTML defines them: the handler holds its
  // place among the listeners until set to null; a throwing handler is
  // reported and the others still run.
  const handlerSlots = new WeakMap(); // object -> Map(type -> {value, listener})
  function defineEventHandlers(prototype, kind, types) {
    for (const type of types) {
      Object.defineProperty(prototype, `on${type}`, {
        get() {
          internal(this, kind);
          return handlerSlots.get(this)?.get(type)?.value ?? null;
        },
        set(value) {
          internal(this, kind);
          setEventHandler(this, type, value);
        },
        enumerable: true,
        configurable: true,
      });
    }
  }

  function setEventHandler(target, type, value) {
    let slots = handlerSlots.get(target);
    if (!slots) handlerSlots.set(target, (slots = new Map()));
    const handler = value !== null && (typeof value === "object" || typeof value === "function") ? value : null;
    const slot = slots.get(type);
    if (handler === null) {
      if (slot) {
        Reflect.apply(removeEventListener, target, [type, slot.listener]);
        slots.delete(type);
      }
      return;
    }
    if (slot) {
      slot.value = handler;
      return;
    }
    const fresh = { value: handler, listener: null };
    fresh.listener = (event) => {
      if (typeof fresh.value !== "function") return;
      let result;
      try {
        result = Reflect.apply(fresh.value, target, [event]);
      } catch (error) {
        report(error);
        return;
      }
      if (result === false) event.preventDefault();
    };
    slots.set(type, fresh);
    Reflect.apply(addEventListener, target, [type, fresh.listener]);
  }

  const DEVICE_EVENTS = ["advertisementreceived", "gattserverdisconnected"];
  const CHARACTERISTIC_EVENTS = ["characteristicvaluechanged"];
  const SERVICE_EVENTS = ["serviceadded", "servicechanged", "serviceremoved"];

  class ValueEvent extends Event {
    #value;
    constructor(type, init = {}) {
      requireArguments(arguments, 1);
      super(type, init);
      this.#value = init?.value === undefined ? null : init.value;
    }
    get value() {
      return this.#value;
    }
  }

  // Readonly maplikes over DataViews.
  function defineMaplike(name, keyOf) {
    const backing = new WeakMap();
    const mapOf = (object) => {
      const map = backing.get(object);
      if (!map) throw new TypeError("Illegal invocation");
      return map;
    };
    const Class = {
      [name]: class {
        constructor(key, entries) {
          if (key !== KEY) throw new TypeError("Illegal constructor");
          const map = new Map();
          for (const [entryKey, value] of entries) map.set(keyOf(entryKey), new DataView(copyBytes(value).buffer));
          backing.set(this, map);
        }
        get size() {
          return mapOf(this).size;
        }
        entries() {
          return mapOf(this).entries();
        }
        keys() {
          return mapOf(this).keys();
        }
        values() {
          return mapOf(this).values();
        }
        get(key) {
          return mapOf(this).get(key);
        }
        has(key) {
          return mapOf(this).has(key);
        }
        forEach(callback, thisArg = undefined) {
          if (typeof callback !== "function") throw new TypeError("The callback provided as parameter 1 is not a function.");
          for (const [key, value] of mapOf(this)) Reflect.apply(callback, thisArg, [value, key, this]);
        }
      },
    }[name];
    Object.defineProperty(Class.prototype, Symbol.iterator, {
      value: Class.prototype.entries,
      writable: true,
      configurable: true,
    });
    return [Class, mapOf];
  }
  const [BluetoothManufacturerDataMap, manufacturerEntries] = defineMaplike("BluetoothManufacturerDataMap", (key) =>
    integer(key, 16, false),
  );
  const [BluetoothServiceDataMap, serviceEntries] = defineMaplike("BluetoothServiceDataMap", (key) =>
    Rules.BluetoothUUID.getService(key),
  );

  // A map init: one of the maplikes, or any iterable of [key, value] pairs.
  function pairs(init, backingOf, what) {
    if (init === undefined) return [];
    try {
      return [...backingOf(init)];
    } catch {
      // Not one of ours.
    }
    if (init === null || typeof init !== "object" || typeof init[Symbol.iterator] !== "function")
      throw new TypeError(`'${what}' must be a map.`);
    return [...init];
  }

  class BluetoothAdvertisingEvent extends Event {
    #device;
    #uuids;
    #name;
    #appearance;
    #txPower;
    #rssi;
    #manufacturerData;
    #serviceData;
    constructor(type, init) {
      requireArguments(arguments, 2);
      if (init === null || typeof init !== "object") throw new TypeError("The provided value is not an object.");
      if (internals.get(init.device)?.kind !== "device")
        throw new TypeError("Required member 'device' is missing or not a BluetoothDevice.");
      super(type, init);
      this.#device = init.device;
      this.#uuids = Object.freeze(
        init.uuids === undefined ? [] : Array.from(init.uuids, (uuid) => Rules.BluetoothUUID.getService(uuid)),
      );
      this.#name = init.name === undefined ? null : String(init.name);
      this.#appearance = init.appearance === undefined ? null : integer(init.appearance, 16, false);
      this.#txPower = init.txPower === undefined ? null : integer(init.txPower, 8, true);
      this.#rssi = init.rssi === undefined ? null : integer(init.rssi, 8, true);
      this.#manufacturerData = new BluetoothManufacturerDataMap(
        KEY,
        pairs(init.manufacturerData, manufacturerEntries, "manufacturerData"),
      );
      this.#serviceData = new BluetoothServiceDataMap(KEY, pairs(init.serviceData, serviceEntries, "serviceData"));
    }
    get device() {
      return this.#device;
    }
    get uuids() {
      return this.#uuids;
    }
    get name() {
      return this.#name;
    }
    get appearance() {
      return this.#appearance;
    }
    get txPower() {
      return this.#txPower;
    }
    get rssi() {
      return this.#rssi;
    }
    get manufacturerData() {
      return this.#manufacturerData;
    }
    get serviceData() {
      return this.#serviceData;
    }
  }

  // ---- UUIDs -----------------------------------------------------------

  class BluetoothUUID {
    constructor() {
      throw new TypeError("Illegal constructor");
    }
    static getService(name) {
      requireArguments(arguments, 1);
      return Rules.BluetoothUUID.getService(name);
    }
    static getCharacteristic(name) {
      requireArguments(arguments, 1);
      return Rules.BluetoothUUID.getCharacteristic(name);
    }
    static getDescriptor(name) {
      requireArguments(arguments, 1);
      return Rules.BluetoothUUID.getDescriptor(name);
    }
    // [EnforceRange] unsigned long.
    static canonicalUUID(alias) {
      requireArguments(arguments, 1);
      const number = Number(alias);
      if (!Number.isFinite(number) || Math.trunc(number) < 0 || Math.trunc(number) > 0xffffffff)
        throw new TypeError("Value is outside the 'unsigned long' value range.");
      return Rules.BluetoothUUID.canonicalUUID(Math.trunc(number));
    }
  }

  // ---- navigator.bluetooth ---------------------------------------------

  const devices = new Map(); // device id -> BluetoothDevice
  let availability; // last known; undefined until the app has said
  let availabilityAsked = false;

  class Bluetooth extends EventTarget {
    constructor(key) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      super();
      internals.set(this, { kind: "bluetooth", object: this });
    }

    getAvailability() {
      return promised(() => {
        internal(this, "bluetooth");
        return ask({ t: "bt.availability" }).then((answer) => (availability = answer.available === true));
      });
    }

    get referringDevice() {
      internal(this, "bluetooth");
      return null;
    }

    getDevices() {
      return promised(() => {
        internal(this, "bluetooth");
        return ask({ t: "bt.getDevices" }).then((answer) =>
          (Array.isArray(answer.devices) ? answer.devices : []).map(deviceFor),
        );
      });
    }

    requestDevice(options = {}) {
      return promised(() => {
        internal(this, "bluetooth");
        const request = Rules.canonicalRequestOptions(options, () => nav.userActivation?.isActive === true);
        return ask({ t: "bt.requestDevice", options: request }).then((answer) => deviceFor(answer.device));
      });
    }
  }
  defineEventHandlers(Bluetooth.prototype, "bluetooth", [
    "availabilitychanged",
    ...DEVICE_EVENTS,
    ...CHARACTERISTIC_EVENTS,
    ...SERVICE_EVENTS,
  ]);

  // One object per device id for as long as the page keeps its permission.
  function deviceFor(entry) {
    if (entry === null || typeof entry !== "object" || typeof entry.id !== "string" || entry.id === "")
      throw domError("UnknownError", "The app named no device.");
    let device = devices.get(entry.id);
    if (!device) {
      device = new BluetoothDevice(KEY, entry.id, entry.name);
      devices.set(entry.id, device);
    } else if (typeof entry.name === "string" && entry.name !== "") {
      internals.get(device).name = entry.name;
    }
    return device;
  }

  // ---- BluetoothDevice -------------------------------------------------

  class BluetoothDevice extends EventTarget {
    constructor(key, id, name) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      super();
      const state = {
        kind: "device",
        object: this,
        id,
        name: typeof name === "string" && name !== "" ? name : null,
        forgotten: false,
        watch: "not-watching",
        watchToken: null,
        server: null,
      };
      internals.set(this, state);
      state.server = internals.get(new BluetoothRemoteGATTServer(KEY, state));
    }

    get id() {
      return internal(this, "device").id;
    }

    get name() {
      return internal(this, "device").name;
    }

    get gatt() {
      const state = internal(this, "device");
      return state.forgotten ? null : state.server.object;
    }

    get watchingAdvertisements() {
      return internal(this, "device").watch === "watching";
    }

    forget() {
      return promised(() => {
        const state = internal(this, "device");
        if (state.forgotten) return undefined;
        return ask({ t: "bt.forget", device: state.id }).then(() => {
          if (state.forgotten) return;
          state.forgotten = true;
          if (devices.get(state.id) === this) devices.delete(state.id);
          // The app ended the link and the watching with the permission.
          state.watch = "not-watching";
          state.watchToken = null;
          abortConnecting(state.server);
          if (state.server.connected) cleanUp(state);
        });
      });
    }

    watchAdvertisements(options = {}) {
      return promised(() => {
        const state = internal(this, "device");
        if (options !== null && typeof options !== "object" && typeof options !== "function")
          throw new TypeError("The provided value is not of type 'WatchAdvertisementsOptions'.");
        const signal = options?.signal;
        if (signal !== undefined && !isAbortSignal(signal))
          throw new TypeError("Member 'signal' is not of type 'AbortSignal'.");
        return new Promise((resolve, reject) => {
          if (signal !== undefined) {
            if (signal.aborted) {
              stopWatching(state);
              reject(abortError());
              return;
            }
            signal.addEventListener(
              "abort",
              () => {
                stopWatching(state);
                reject(abortError());
              },
              { once: true },
            );
          }
          if (state.watch === "watching") resolve(undefined);
          else if (state.watch === "pending-watch")
            reject(domError("InvalidStateError", "A watchAdvertisements() call is already pending."));
          else {
            state.watch = "pending-watch";
            const token = {};
            state.watchToken = token;
            ask({ t: "bt.watch", device: state.id, on: true }).then(
              () => {
                if (state.watchToken !== token) return reject(abortError());
                state.watch = "watching";
                resolve(undefined);
              },
              (error) => {
                if (state.watchToken !== token) return reject(abortError());
                state.watch = "not-watching";
                state.watchToken = null;
                reject(error);
              },
            );
          }
        });
      });
    }
  }
  defineEventHandlers(BluetoothDevice.prototype, "device", [
    ...DEVICE_EVENTS,
    ...CHARACTERISTIC_EVENTS,
    ...SERVICE_EVENTS,
  ]);

  function isAbortSignal(value) {
    try {
      Reflect.apply(abortSignalAborted, value, []);
      return true;
    } catch {
      return false;
    }
  }

  function stopWatching(state) {
    const was = state.watch;
    state.watch = "not-watching";
    state.watchToken = null;
    if (was !== "not-watching") ask({ t: "bt.watch", device: state.id, on: false }).catch(() => {});
  }

  // ---- BluetoothRemoteGATTServer ---------------------------------------

  // A connection's attributes: objects from an earlier one stay invalid.
  const newConnection = () => ({ alive: true, services: new Map() });

  class BluetoothRemoteGATTServer {
    constructor(key, device) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      internals.set(this, {
        kind: "server",
        object: this,
        device,
        connected: false,
        connection: null,
        connecting: null, // the app's answer to the "bt.connect" under way
        attempts: new Set(), // connect() calls waiting for it
        calls: new Set(), // GATT calls under way on this connection
      });
    }

    get device() {
      return internal(this, "server").device.object;
    }

    get connected() {
      return internal(this, "server").connected;
    }

    connect() {
      return promised(() => {
        const server = internal(this, "server");
        const device = server.device;
        if (device.forgotten) throw domError("NetworkError", "Bluetooth Device is no longer in range.");
        if (server.connected) return this;
        if (!server.connecting) startConnecting(server);
        return new Promise((resolve, reject) => server.attempts.add({ resolve, reject }));
      });
    }

    disconnect() {
      const server = internal(this, "server");
      const wasConnecting = abortConnecting(server);
      if (!server.connected) {
        if (wasConnecting) sendDisconnect(server.device);
        return;
      }
      // Said before the event: a listener that connects again must be heard after it.
      sendDisconnect(server.device);
      cleanUp(server.device);
    }

    getPrimaryService(service) {
      return promised(() => {
        const server = internal(this, "server");
        requireArguments(arguments, 1);
        return getChildren(SERVICE, server.device, null, true, service);
      });
    }

    getPrimaryServices(service = undefined) {
      return promised(() => {
        const server = internal(this, "server");
        return getChildren(SERVICE, server.device, null, false, service);
      });
    }
  }

  function startConnecting(server) {
    const device = server.device;
    const answer = ask({ t: "bt.connect", device: device.id });
    server.connecting = answer;
    answer.then(
      () => {
        if (server.connecting !== answer) {
          // Called off by disconnect(): nobody wants this link.
          if (!server.connected && !server.connecting && !device.forgotten) sendDisconnect(device);
          return;
        }
        server.connecting = null;
        const attempts = [...server.attempts];
        server.attempts.clear();
        if (!server.connected) {
          server.connected = true;
          server.connection = newConnection();
        }
        for (const attempt of attempts) attempt.resolve(server.object);
      },
      (error) => {
        if (server.connecting !== answer) return;
        server.connecting = null;
        const attempts = [...server.attempts];
        server.attempts.clear();
        for (const attempt of attempts) attempt.reject(error);
      },
    );
  }

  // Ends the connect() calls under way; whether there were any.
  function abortConnecting(server) {
    const was = server.connecting !== null || server.attempts.size > 0;
    const attempts = [...server.attempts];
    server.attempts.clear();
    server.connecting = null;
    for (const attempt of attempts)
      attempt.reject(domError("AbortError", "Connection attempt was aborted by a call to disconnect()."));
    return was;
  }

  function sendDisconnect(device) {
    ask({ t: "bt.disconnect", device: device.id }).catch(() => {});
  }

  // The link is gone: calls under way fail, the connection's attributes turn
  // invalid, notifications stop, and the page hears of it once.
  function cleanUp(device) {
    const server = device.server;
    server.connected = false;
    if (server.connection) server.connection.alive = false;
    server.connection = null;
    const calls = [...server.calls];
    server.calls.clear();
    for (const call of calls) call.reject(disconnectedError());
    fire(device.object, new Event("gattserverdisconnected", { bubbles: true }));
  }

  // A request on the current connection: it fails with NetworkError if the
  // link goes before the answer, whatever the answer. `then` turns the answer
  // into the result.
  function gattCall(server, message, then) {
    return new Promise((resolve, reject) => {
      const call = { reject };
      server.calls.add(call);
      ask(message).then(
        (answer) => {
          if (!server.calls.delete(call)) return;
          try {
            resolve(then(answer));
          } catch (error) {
            reject(error);
          }
        },
        (error) => {
          if (server.calls.delete(call)) reject(error);
        },
      );
    });
  }

  // ---- Services, characteristics, descriptors --------------------------

  const SERVICE = {
    request: "bt.services",
    key: "svc",
    list: "services",
    canonical: (name) => Rules.BluetoothUUID.getService(name),
    method: "getPrimaryService",
    notFound: (uuid) => (uuid ? `No Services matching UUID ${uuid} found in Device.` : "No Services found in device."),
    child: (parent, entry, device) => serviceFor(device, entry),
  };
  const CHARACTERISTIC = {
    request: "bt.characteristics",
    key: "chr",
    list: "characteristics",
    canonical: (name) => Rules.BluetoothUUID.getCharacteristic(name),
    method: "getCharacteristic",
    notFound: (uuid, parent) =>
      uuid
        ? `No Characteristics matching UUID ${uuid} found in Service with UUID ${parent.uuid}.`
        : "No Characteristics found in service.",
    child: (parent, entry) => characteristicFor(parent, entry),
  };
  const DESCRIPTOR = {
    request: "bt.descriptors",
    key: "dsc",
    list: "descriptors",
    canonical: (name) => Rules.BluetoothUUID.getDescriptor(name),
    method: "getDescriptor",
    notFound: (uuid, parent) =>
      uuid
        ? `No Descriptors matching UUID ${uuid} found in Characteristic with UUID ${parent.uuid}.`
        : "No Descriptors found in Characteristic.",
    child: (parent, entry) => descriptorFor(parent, entry),
  };

  const invalidError = (label, uuid) =>
    domError(
      "InvalidStateError",
      `${label} with UUID ${uuid} is no longer valid. Remember to retrieve the ${label.toLowerCase()} again after ` +
        "reconnecting.",
    );

  // A request of `type` about `state` (a device, service, characteristic or
  // descriptor), saying where it goes. Built member by member, as a write's
  // is on every call.
  function requestAbout(type, state) {
    const message = { t: type };
    let at = state;
    if (at.kind === "descriptor") {
      message.dsc = at.uuid;
      at = at.characteristic;
    }
    if (at.kind === "characteristic") {
      message.chr = at.uuid;
      at = at.service;
    }
    if (at.kind === "service") {
      message.svc = at.uuid;
      at = at.device;
    }
    message.device = at.id;
    return message;
  }

  // The children of `parent` (null for the device's primary services), with
  // the checks in the standard's order: the UUID's form, the blocklist, the
  // link, the parent's validity; then the app's answer.
  function getChildren(kind, device, parent, single, name) {
    const uuid = name === undefined ? undefined : kind.canonical(name);
    if (uuid !== undefined && Rules.isExcluded(uuid))
      throw domError("SecurityError", `${kind.method}(s) called with blocklisted UUID ${uuid}.`);
    const server = device.server;
    if (!server.connected) throw disconnectedError();
    if (parent && !parent.connection.alive) throw invalidError(parent.label, parent.uuid);
    const message = requestAbout(kind.request, parent || device);
    if (uuid !== undefined) message[kind.key] = uuid;
    return gattCall(server, message, (answer) => {
      const found = [];
      for (const entry of Array.isArray(answer[kind.list]) ? answer[kind.list] : []) {
        const entryUuid = uuidOf(typeof entry === "string" ? entry : entry?.uuid);
        if (!entryUuid || Rules.isExcluded(entryUuid) || (uuid !== undefined && entryUuid !== uuid)) continue;
        const child = kind.child(parent, { ...(typeof entry === "object" ? entry : {}), uuid: entryUuid }, device);
        if (!found.includes(child)) found.push(child);
        if (single) break;
      }
      if (found.length === 0) throw domError("NotFoundError", kind.notFound(uuid, parent));
      return single ? found[0] : found;
    });
  }

  function serviceFor(device, entry) {
    const services = device.server.connection.services;
    let state = services.get(entry.uuid);
    if (!state) {
      state = internals.get(new BluetoothRemoteGATTService(KEY, device, entry.uuid));
      services.set(entry.uuid, state);
    }
    return state.object;
  }

  function characteristicFor(service, entry) {
    let state = service.characteristics.get(entry.uuid);
    if (!state) {
      state = internals.get(new BluetoothRemoteGATTCharacteristic(KEY, service, entry.uuid, entry.properties));
      service.characteristics.set(entry.uuid, state);
    }
    return state.object;
  }

  function descriptorFor(characteristic, entry) {
    let state = characteristic.descriptors.get(entry.uuid);
    if (!state) {
      state = internals.get(new BluetoothRemoteGATTDescriptor(KEY, characteristic, entry.uuid));
      characteristic.descriptors.set(entry.uuid, state);
    }
    return state.object;
  }

  class BluetoothRemoteGATTService extends EventTarget {
    constructor(key, device, uuid) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      super();
      internals.set(this, {
        kind: "service",
        label: "Service",
        object: this,
        device,
        uuid,
        connection: device.server.connection,
        characteristics: new Map(),
      });
    }

    get device() {
      return internal(this, "service").device.object;
    }

    get uuid() {
      return internal(this, "service").uuid;
    }

    get isPrimary() {
      internal(this, "service");
      return true;
    }

    getCharacteristic(characteristic) {
      return promised(() => {
        const state = internal(this, "service");
        requireArguments(arguments, 1);
        return getChildren(CHARACTERISTIC, state.device, state, true, characteristic);
      });
    }

    getCharacteristics(characteristic = undefined) {
      return promised(() => {
        const state = internal(this, "service");
        return getChildren(CHARACTERISTIC, state.device, state, false, characteristic);
      });
    }
  }
  defineEventHandlers(BluetoothRemoteGATTService.prototype, "service", [...CHARACTERISTIC_EVENTS, ...SERVICE_EVENTS]);

  const PROPERTY_NAMES = [
    "broadcast",
    "read",
    "writeWithoutResponse",
    "write",
    "notify",
    "indicate",
    "authenticatedSignedWrites",
    "reliableWrite",
    "writableAuxiliaries",
  ];

  class BluetoothCharacteristicProperties {
    constructor(key, properties) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      const flags = {};
      for (const name of PROPERTY_NAMES) flags[name] = properties?.[name] === true;
      internals.set(this, { kind: "properties", flags });
    }
  }
  for (const name of PROPERTY_NAMES) {
    Object.defineProperty(BluetoothCharacteristicProperties.prototype, name, {
      get() {
        return internal(this, "properties").flags[name];
      },
      enumerable: true,
      configurable: true,
    });
  }

  class BluetoothRemoteGATTCharacteristic extends EventTarget {
    constructor(key, service, uuid, properties) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      super();
      const propertiesObject = new BluetoothCharacteristicProperties(KEY, properties);
      internals.set(this, {
        kind: "characteristic",
        label: "Characteristic",
        object: this,
        service,
        uuid,
        connection: service.connection,
        properties: propertiesObject,
        flags: internals.get(propertiesObject).flags,
        value: null,
        notifying: false, // false, "starting" or true
        notifyRound: 0, // counts stopNotifications(), so a late start doesn't undo one
        descriptors: new Map(),
      });
    }

    get service() {
      return internal(this, "characteristic").service.object;
    }

    get uuid() {
      return internal(this, "characteristic").uuid;
    }

    get properties() {
      return internal(this, "characteristic").properties;
    }

    get value() {
      return internal(this, "characteristic").value;
    }

    getDescriptor(descriptor) {
      return promised(() => {
        const state = internal(this, "characteristic");
        requireArguments(arguments, 1);
        return getChildren(DESCRIPTOR, state.service.device, state, true, descriptor);
      });
    }

    getDescriptors(descriptor = undefined) {
      return promised(() => {
        const state = internal(this, "characteristic");
        return getChildren(DESCRIPTOR, state.service.device, state, false, descriptor);
      });
    }

    readValue() {
      return promised(() => {
        const state = internal(this, "characteristic");
        if (Rules.isReadExcluded(state.uuid))
          throw domError("SecurityError", "readValue() called on blocklisted object marked exclude-reads.");
        const server = usableLink(state);
        if (!state.flags.read) throw notPermitted();
        return gattCall(server, requestAbout("bt.read", state), (answer) => {
          state.value = viewOf(answerBytes(answer));
          fire(this, new Event("characteristicvaluechanged", { bubbles: true }));
          return state.value;
        });
      });
    }

    writeValue(value) {
      return writeCharacteristic(this, arguments, "optional", "writeValue");
    }

    writeValueWithResponse(value) {
      return writeCharacteristic(this, arguments, "required", "writeValueWithResponse");
    }

    writeValueWithoutResponse(value) {
      return writeCharacteristic(this, arguments, "never", "writeValueWithoutResponse");
    }

    startNotifications() {
      return promised(() => {
        const state = internal(this, "characteristic");
        if (Rules.isReadExcluded(state.uuid))
          throw domError("SecurityError", "startNotifications() called on blocklisted object marked exclude-reads.");
        const server = usableLink(state);
        if (!state.flags.notify && !state.flags.indicate) throw notPermitted();
        if (state.notifying === true) return this;
        if (state.notifying === false) state.notifying = "starting";
        const round = state.notifyRound;
        return gattCall(server, Object.assign(requestAbout("bt.notify", state), { on: true }), () => {
          if (state.notifyRound === round) state.notifying = true;
          return this;
        }).catch((error) => {
          if (state.notifyRound === round && state.notifying === "starting") state.notifying = false;
          throw error;
        });
      });
    }

    stopNotifications() {
      return promised(() => {
        const state = internal(this, "characteristic");
        if (!state.connection.alive) throw invalidError(state.label, state.uuid);
        const was = state.notifying;
        state.notifying = false;
        state.notifyRound++;
        if (was === false) return this;
        // Whatever the app answers, no events reach the page any more.
        return ask(Object.assign(requestAbout("bt.notify", state), { on: false })).then(
          () => this,
          () => this,
        );
      });
    }
  }
  defineEventHandlers(BluetoothRemoteGATTCharacteristic.prototype, "characteristic", CHARACTERISTIC_EVENTS);

  // The server of an attribute's device, when the link is up and the
  // attribute is of this connection.
  function usableLink(state) {
    const device = state.kind === "descriptor" ? state.characteristic.service.device : state.service.device;
    if (!device.server.connected) throw disconnectedError();
    if (!state.connection.alive) throw invalidError(state.label, state.uuid);
    return device.server;
  }

  function answerBytes(answer) {
    const bytes = bytesFromHex(answer.data);
    if (!bytes) throw domError("NotSupportedError", "The app's answer held no value.");
    return bytes;
  }

  // The checks in the standard's order: the argument's type, the
  // blocklist, the length, the link, the attribute's validity.
  function checkedWrite(object, kind, args, method) {
    const state = internal(object, kind);
    requireArguments(args, 1);
    const bytes = copyBytes(args[0]);
    if (Rules.isWriteExcluded(state.uuid))
      throw domError("SecurityError", `${method}() called on blocklisted object marked exclude-writes.`);
    if (bytes.length > MAX_VALUE_BYTES) throw domError("InvalidModificationError", "Value can't exceed 512 bytes.");
    return { state, bytes, server: usableLink(state) };
  }

  function writeCharacteristic(object, args, response, method) {
    return promised(() => {
      const { state, bytes, server } = checkedWrite(object, "characteristic", args, method);
      const message = requestAbout("bt.write", state);
      message.data = hexOf(bytes);
      message.response = response;
      return gattCall(server, message, () => {
        state.value = viewOf(bytes);
        return undefined;
      });
    });
  }

  class BluetoothRemoteGATTDescriptor {
    constructor(key, characteristic, uuid) {
      if (key !== KEY) throw new TypeError("Illegal constructor");
      internals.set(this, {
        kind: "descriptor",
        label: "Descriptor",
        object: this,
        characteristic,
        uuid,
        connection: characteristic.connection,
        value: null,
      });
    }

    get characteristic() {
      return internal(this, "descriptor").characteristic.object;
    }

    get uuid() {
      return internal(this, "descriptor").uuid;
    }

    get value() {
      return internal(this, "descriptor").value;
    }

    readValue() {
      return promised(() => {
        const state = internal(this, "descriptor");
        if (Rules.isReadExcluded(state.uuid))
          throw domError("SecurityError", "readValue() called on blocklisted object marked exclude-reads.");
        const server = usableLink(state);
        return gattCall(server, requestAbout("bt.readDescriptor", state), (answer) => {
          state.value = viewOf(answerBytes(answer));
          return state.value;
        });
      });
    }

    writeValue(value) {
      return promised(() => {
        const { state, bytes, server } = checkedWrite(this, "descriptor", arguments, "writeValue");
        const message = requestAbout("bt.writeDescriptor", state);
        message.data = hexOf(bytes);
        return gattCall(server, message, () => {
          state.value = viewOf(bytes);
          return undefined;
        });
      });
    }
  }

  // ---- The app's events ------------------------------------------------

  const deviceState = (id) => (typeof id === "string" ? internals.get(devices.get(id)) : undefined);

  bridge.on("bt.disconnected", (message) => {
    const device = deviceState(message.device);
    // Only a link the page had: a stale one (from before a reconnect) or a
    // second report of the same loss changes nothing.
    if (device && device.server.connected) cleanUp(device);
  });

  bridge.on("bt.value", (message) => {
    const device = deviceState(message.device);
    const connection = device?.server.connected ? device.server.connection : null;
    const service = connection?.services.get(uuidOf(message.svc));
    const characteristic = service?.characteristics.get(uuidOf(message.chr));
    if (!characteristic || !characteristic.notifying) return;
    const bytes = bytesFromHex(message.data);
    if (!bytes) return;
    characteristic.value = viewOf(bytes);
    fire(characteristic.object, new Event("characteristicvaluechanged", { bubbles: true }));
  });

  bridge.on("bt.adv", (message) => {
    const device = deviceState(message.device);
    if (!device || device.watch !== "watching") return;
    const init = { bubbles: true, device: device.object, uuids: [], manufacturerData: [], serviceData: [] };
    if (Array.isArray(message.uuids)) init.uuids = message.uuids.map(uuidOf).filter((uuid) => uuid !== null);
    if (typeof message.name === "string" && message.name !== "") init.name = message.name;
    for (const member of ["rssi", "txPower", "appearance"])
      if (Number.isFinite(message[member])) init[member] = message[member];
    for (const [company, hex] of Object.entries(message.mfr ?? {})) {
      const code = Number(company);
      const bytes = bytesFromHex(hex);
      if (Number.isInteger(code) && code >= 0 && code <= 0xffff && bytes && !Rules.isManufacturerDataBlocked(code, bytes))
        init.manufacturerData.push([code, bytes]);
    }
    for (const [service, hex] of Object.entries(message.svcData ?? {})) {
      const uuid = uuidOf(service);
      const bytes = bytesFromHex(hex);
      if (uuid && bytes && !Rules.isExcluded(uuid)) init.serviceData.push([uuid, bytes]);
    }
    let event;
    try {
      event = new BluetoothAdvertisingEvent("advertisementreceived", init);
    } catch (error) {
      report(error);
      return;
    }
    fire(device.object, event);
  });

  bridge.on("bt.availability", (message) => {
    const value = message.available === true;
    const old = availability;
    availability = value;
    if (old !== undefined && old !== value) fire(bluetooth, new ValueEvent("availabilitychanged", { value }));
  });

  // The page's "hello" resets the app's Bluetooth side: it answers nothing
  // still waiting, ends every link and stops watching.
  window.addEventListener(
    "orvane-post",
    (event) => {
      let message;
      try {
        message = JSON.parse(event.detail);
      } catch {
        return;
      }
      if (message?.t !== "hello") return;
      for (const device of devices.values()) {
        const state = internals.get(device);
        state.watch = "not-watching";
        state.watchToken = null;
      }
      const pending = [...waiting.values()];
      waiting.clear();
      for (const entry of pending) entry.reject(domError("NetworkError", "The Bluetooth session was reset."));
      for (const device of devices.values()) {
        const state = internals.get(device);
        abortConnecting(state.server);
        if (state.server.connected) cleanUp(state);
      }
    },
    true,
  );

  // ---- Exposure --------------------------------------------------------

  const bluetooth = new Bluetooth(KEY);

  const INTERFACES = [
    Bluetooth,
    BluetoothDevice,
    BluetoothRemoteGATTServer,
    BluetoothRemoteGATTService,
    BluetoothRemoteGATTCharacteristic,
    BluetoothCharacteristicProperties,
    BluetoothRemoteGATTDescriptor,
    BluetoothUUID,
    BluetoothAdvertisingEvent,
    BluetoothManufacturerDataMap,
    BluetoothServiceDataMap,
    ValueEvent,
  ];
  // As WebIDL lays them out: members enumerable, a tag for toString, the
  // interface objects on window but not enumerable.
  for (const Interface of INTERFACES) {
    for (const holder of [Interface.prototype, Interface]) {
      for (const key of Reflect.ownKeys(holder)) {
        if (holder === Interface ? ["prototype", "length", "name"].includes(key) : key === "constructor") continue;
        const descriptor = Object.getOwnPropertyDescriptor(holder, key);
        if (descriptor.configurable) Object.defineProperty(holder, key, { enumerable: typeof key === "string" });
      }
    }
    Object.defineProperty(Interface.prototype, Symbol.toStringTag, { value: Interface.name, configurable: true });
    Object.defineProperty(window, Interface.name, { value: Interface, writable: true, configurable: true });
  }

  const navigatorPrototype = typeof window.Navigator === "function" ? window.Navigator.prototype : null;
  const holder = navigatorPrototype && nav instanceof window.Navigator ? navigatorPrototype : nav;
  Object.defineProperty(holder, "bluetooth", {
    get() {
      // Learn the adapter's state once, so that the first change the app
      // reports is told from a repeat.
      if (!availabilityAsked) {
        availabilityAsked = true;
        ask({ t: "bt.availability" }).then(
          (answer) => (availability = answer.available === true),
          () => {},
        );
      }
      return bluetooth;
    },
    enumerable: true,
    configurable: true,
  });
})();
