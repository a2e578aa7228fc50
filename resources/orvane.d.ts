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
