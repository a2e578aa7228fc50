#pragma once
// What a Device1 object's properties say of a device's advertising, in the
// terms of the Central interface. Entries of another type than BlueZ's are
// left out, whoever sent them.

#include <string_view>

#include "BluezObjects.h"
#include "Central.h"

namespace orvane {

// Name, UUIDs, ManufacturerData (a{qv} of ay), ServiceData (a{sv} of ay),
// TxPower (n) and Appearance (q) of the device object at `path`.
AdvertisementData advertisementOf(const BluezObjects& objects, std::string_view path);

}  // namespace orvane
