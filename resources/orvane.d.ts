// Types for the bridge the Orvane app injects into its control page as
// `window.__orvane`. The object exists from document start in the top frame
// of pages shown in the app's window, and never in sub-frames.

export interface OrvaneMessage {
  /** The message type, e.g. "scan", "connect", "res", "adv". */
  t: string;
  [member: string]: unknown;
}

export interface OrvaneReply extends OrvaneMessage {
  t: "res";
  req: number;
  ok: boolean;
  error?: string;
}

/** The request types the app answers with a "res". */
export type OrvaneAnsweredType =
  | "connect"
  | "services"
  | "write"
  | "notify"
  | "read"
  | "descriptors"
  | "readDescriptor"
  | "writeDescriptor";

/** The types the app never answers; `request` refuses them. */
export type OrvaneUnansweredType = "scan" | "disconnect" | "hello" | "log" | "update" | "open";

export interface OrvaneRequest extends OrvaneMessage {
  t: OrvaneAnsweredType;
}

// GATT requests name a characteristic of a connected device: "id" is the
// device id from "adv", "svc" and "chr" the service and characteristic UUIDs
// exactly as the "services" answer lists them (lower-case, 128-bit form).
// Bytes travel as hexadecimal text, two digits a byte ("" for none), in both
// directions. A device that is not connected, or a "svc", "chr" or "dsc" it
// does not have, is answered with the error "GATT Server is disconnected.";
// hexadecimal text that is not bytes with "Bad data.". Requests still waiting
// when the device disconnects, or Bluetooth goes off, are answered with
// "Disconnected."; after "hello" they are not answered at all. A device gets
// reads and descriptor requests in the order the page sent them, also after
// writes without response still waiting for room.

export interface OrvaneGattTarget extends OrvaneMessage {
  id: string;
  svc: string;
  chr: string;
}

/**
 * Reads the characteristic's value from the device. Answered with
 * `{t: "res", req, ok: true, data: "<hex>"}`. The answer is never also sent as
 * a "value" message: those are notifications and indications only, also the
 * ones that arrive while a read waits.
 */
export interface OrvaneReadRequest extends OrvaneGattTarget {
  t: "read";
}

/**
 * Lists the characteristic's descriptors. Answered with
 * `{t: "res", req, ok: true, descriptors: ["<uuid>", ...]}`, in the device's
 * order, each UUID in the lower-case 128-bit form
 * ("00002902-0000-1000-8000-00805f9b34fb"). Descriptors are known to
 * "readDescriptor" and "writeDescriptor" once this has been answered on the
 * current connection.
 */
export interface OrvaneDescriptorsRequest extends OrvaneGattTarget {
  t: "descriptors";
}

/**
 * Reads a descriptor ("dsc": its UUID as "descriptors" listed it; the first
 * one of that UUID). Answered with `{t: "res", req, ok: true, data: "<hex>"}`.
 */
export interface OrvaneReadDescriptorRequest extends OrvaneGattTarget {
  t: "readDescriptor";
  dsc: string;
}

/** Writes `data` (hex) to a descriptor. Answered with `{t: "res", req, ok: true}`. */
export interface OrvaneWriteDescriptorRequest extends OrvaneGattTarget {
  t: "writeDescriptor";
  dsc: string;
  data: string;
}

/**
 * One advertising device, at most every 0.3 s per device while scanning.
 * The last four members are there only when the Bluetooth stack has them.
 */
export interface OrvaneAdvertisement extends OrvaneMessage {
  t: "adv";
  id: string;
  /** The device's name, or "" when it has none. */
  name: string;
  /** Advertised service UUIDs, lower-case 128-bit form. */
  uuids: string[];
  /** Signal strength in dBm, when the stack has a reading. */
  rssi?: number;
  /** Manufacturer data: company identifier (in decimal, e.g. "76") to bytes as hex. */
  mfr?: { [company: string]: string };
  /** Service data: service UUID (lower-case 128-bit form) to bytes as hex. */
  svcData?: { [uuid: string]: string };
  /** The advertised transmit power, in dBm. */
  txPower?: number;
  /** The GAP appearance value (e.g. 833, a heart rate belt). */
  appearance?: number;
}

// Web Bluetooth's messages. `navigator.bluetooth` (a second injected script)
// speaks these; pages use that API rather than these messages. Every request
// carries a "req" and is answered once with a "bt.res" (its own reply type,
// so that its numbers never meet those of `request`): `{t: "bt.res", req,
// ok: true, ...}` or `{t: "bt.res", req, ok: false, name, message}`, where
// "name" is the DOMException name the API rejects with ("TypeError" for a
// TypeError). A device is named by "device", the id the page's origin knows
// it by (from "bt.requestDevice" or "bt.getDevices"), never by the "id" of
// "adv". The app checks every rule itself: only devices the user chose for
// this origin, only the services the request allowed, never what the
// registries' blocklists exclude.
/** The Web Bluetooth requests, with what a successful "bt.res" carries. */
export type OrvaneWebBluetoothRequest =
  /** Shows the chooser; needs the user's action in the view within 5 s. -> `{device: {id, name}}` */
  | { t: "bt.requestDevice"; req: number; options: OrvaneDeviceRequestOptions }
  /** The devices the origin may reach. -> `{devices: [{id, name}]}` */
  | { t: "bt.getDevices"; req: number }
  /** Forgets a device: its permission goes and any link of it ends. -> `{}` */
  | { t: "bt.forget"; req: number; device: string }
  /** Whether the computer has a Bluetooth adapter (on or off). -> `{available}` */
  | { t: "bt.availability"; req: number }
  | { t: "bt.connect"; req: number; device: string }
  | { t: "bt.disconnect"; req: number; device: string }
  /** Primary services the page may use; `svc` picks one. -> `{services: [uuid]}` */
  | { t: "bt.services"; req: number; device: string; svc?: string }
  /** -> `{characteristics: [{uuid, properties}]}`; `chr` picks one. */
  | { t: "bt.characteristics"; req: number; device: string; svc: string; chr?: string }
  /** -> `{data: hex}` */
  | { t: "bt.read"; req: number; device: string; svc: string; chr: string }
  /** `response`: "required", "never" or "optional" (the device's choice). -> `{}` */
  | { t: "bt.write"; req: number; device: string; svc: string; chr: string; data: string;
      response: "required" | "never" | "optional" }
  | { t: "bt.notify"; req: number; device: string; svc: string; chr: string; on: boolean }
  /** -> `{descriptors: [uuid]}`; `dsc` picks one. */
  | { t: "bt.descriptors"; req: number; device: string; svc: string; chr: string; dsc?: string }
  | { t: "bt.readDescriptor"; req: number; device: string; svc: string; chr: string; dsc: string }
  | { t: "bt.writeDescriptor"; req: number; device: string; svc: string; chr: string; dsc: string; data: string }
  /** Advertisements of the device as "bt.adv" while on. -> `{}` */
  | { t: "bt.watch"; req: number; device: string; on: boolean };

/** requestDevice's options after the script's checks: UUIDs resolved, bytes as arrays of numbers. */
export interface OrvaneDeviceRequestOptions {
  acceptAllDevices: boolean;
  filters?: OrvaneScanFilter[];
  exclusionFilters?: OrvaneScanFilter[];
  optionalServices: string[];
  optionalManufacturerData: number[];
}
export interface OrvaneScanFilter {
  name?: string;
  namePrefix?: string;
  services?: string[];
  manufacturerData?: { companyIdentifier: number; dataPrefix: number[]; mask: number[] }[];
  serviceData?: { service: string; dataPrefix: number[]; mask: number[] }[];
}
/** A characteristic's properties, as BluetoothCharacteristicProperties names them. */
export interface OrvaneCharacteristicProperties {
  broadcast: boolean; read: boolean; writeWithoutResponse: boolean; write: boolean; notify: boolean;
  indicate: boolean; authenticatedSignedWrites: boolean; reliableWrite: boolean; writableAuxiliaries: boolean;
}
/** Web Bluetooth's events: for devices the origin may reach, and what it may see of them. */
export type OrvaneWebBluetoothEvent =
  | { t: "bt.value"; device: string; svc: string; chr: string; data: string }
  | { t: "bt.disconnected"; device: string }
  | { t: "bt.availability"; available: boolean }
  /** Manufacturer data only of companies the request named, never blocklisted; service data only of permitted services. */
  | { t: "bt.adv"; device: string; name?: string; rssi?: number; txPower?: number; uuids: string[];
      mfr: { [company: string]: string }; svcData: { [uuid: string]: string } };

export interface OrvaneRequestOptions {
  /** Milliseconds to wait for the answer before rejecting with a "TimeoutError". */
  timeout?: number;
}

export interface OrvaneInfo {
  /** "linux" in this build, "mac" in the macOS one. */
  platform: string;
  /** The running app's version, or "dev". */
  version: string;
}

export interface OrvaneBridge {
  readonly info: OrvaneInfo;
  /** Sends one message to the app. Throws TypeError if it has no string "t". */
  post(message: OrvaneMessage): void;
  /**
   * Sends a request with the next request number ("req") and resolves with
   * the matching "res" when "ok" is true, or rejects with an Error carrying
   * its "error" text. Requests still waiting when the page posts "hello" are
   * rejected, because the app drops them without a reply.
   *
   * Only these types are answered: "connect", "services", "write",
   * "notify", "read", "descriptors", "readDescriptor" and "writeDescriptor". For a type the app never answers ("scan", "disconnect",
   * "hello", "log", "update", "open") the promise rejects at once with a
   * TypeError and nothing is sent; use `post` for them.
   *
   * With `options.timeout` (milliseconds) the promise rejects with an Error
   * named "TimeoutError" when no answer has come by then, and the request is
   * forgotten: an answer that comes later is dropped. A timeout that is not a
   * non-negative finite number rejects at once with a TypeError.
   */
  request(message: OrvaneRequest, options?: OrvaneRequestOptions): Promise<OrvaneReply>;
  /** Calls `listener` for every incoming message of type `type`; returns a remover. */
  on(type: string, listener: (message: OrvaneMessage) => void): () => void;
  /** Called by the app with each incoming message, in delivery order. */
  receive(message: OrvaneMessage): void;
}

declare global {
  interface Window {
    readonly __orvane?: OrvaneBridge;
  }
}
