// The resources the page's Web Bluetooth scripts are made of, and the
// registries the app fills into them, read as the app reads them: shared by
// the Node tests of those scripts.

import { readFileSync } from "node:fs";

export const readResource = (path) => readFileSync(new URL(`../../resources/${path}`, import.meta.url), "utf8");

const nameTable = (text) =>
  Object.fromEntries(
    text.split("\n").filter((line) => line && !line.startsWith("#")).map((line) => {
      const [name, uuid] = line.split(" ");
      return [name, uuid.toLowerCase()];
    }),
  );

export const registries = {
  names: {
    service: nameTable(readResource("webbluetooth/gatt_assigned_services.txt")),
    characteristic: nameTable(readResource("webbluetooth/gatt_assigned_characteristics.txt")),
    descriptor: nameTable(readResource("webbluetooth/gatt_assigned_descriptors.txt")),
  },
  gattBlocklist: readResource("webbluetooth/gatt_blocklist.txt"),
  manufacturerBlocklist: readResource("webbluetooth/manufacturer_data_blocklist.txt"),
};
