#pragma once
// Every word the Bluetooth device chooser shows: its question, its buttons,
// what it says in place of the list, and the words for a device's kind and
// signal.

#include <cstdint>
#include <string>
#include <string_view>

#include "Translated.h"

namespace orvane::chooserTexts {

inline std::string question(std::string_view host) {
    return fill(tr("{host} wants to connect to a Bluetooth device"), {{"host", host}});
}
inline constexpr Text cancel = Text("_Cancel");
inline constexpr Text connect = Text("C_onnect");

// A device that advertises no name.
inline constexpr Text unnamedDevice = Text("Unknown or unsupported device");

inline constexpr Text scanning = Text("Looking for devices…");
inline constexpr Text noAdapter = Text("This computer has no Bluetooth adapter.");
inline constexpr Text noService = Text("The Bluetooth service isn’t running.");
inline constexpr Text adapterOff = Text("Bluetooth is turned off.");
inline std::string unauthorized(std::string_view name) {
    return fill(tr("{name} isn’t allowed to use Bluetooth."), {{"name", name}});
}

// The signal strength, for the level its icon shows.
inline constexpr Text signalExcellent = Text("Excellent signal");
inline constexpr Text signalGood = Text("Good signal");
inline constexpr Text signalFair = Text("Fair signal");
inline constexpr Text signalWeak = Text("Weak signal");
inline constexpr Text signalVeryWeak = Text("Very weak signal");

// What kind of device an appearance value says it is: its category (the
// value's upper ten bits) as the Bluetooth assigned numbers name it. Null
// for "unknown" and for categories not listed here.
inline const char* deviceKind(std::uint16_t appearance) {
    switch (appearance >> 6) {
    case 0x01: return tr("Phone");
    case 0x02: return tr("Computer");
    case 0x03: return tr("Watch");
    case 0x04: return tr("Clock");
    case 0x05: return tr("Display");
    case 0x06: return tr("Remote Control");
    case 0x07: return tr("Eyeglasses");
    case 0x08: return tr("Tag");
    case 0x09: return tr("Keyring");
    case 0x0A: return tr("Media Player");
    case 0x0B: return tr("Barcode Scanner");
    case 0x0C: return tr("Thermometer");
    case 0x0D: return tr("Heart Rate Sensor");
    case 0x0E: return tr("Blood Pressure Monitor");
    case 0x0F: return tr("Human Interface Device");
    case 0x10: return tr("Glucose Meter");
    case 0x11: return tr("Running and Walking Sensor");
    case 0x12: return tr("Cycling Sensor");
    case 0x13: return tr("Control Device");
    case 0x14: return tr("Network Device");
    case 0x15: return tr("Sensor");
    case 0x16: return tr("Light Fixture");
    case 0x17: return tr("Fan");
    case 0x18: return tr("Heating, Ventilation and Air Conditioning");
    case 0x19: return tr("Air Conditioning");
    case 0x1A: return tr("Humidifier");
    case 0x1B: return tr("Heating");
    case 0x1C: return tr("Access Control");
    case 0x1D: return tr("Motorized Device");
    case 0x1E: return tr("Power Device");
    case 0x1F: return tr("Light Source");
    case 0x20: return tr("Window Covering");
    case 0x21: return tr("Audio Sink");
    case 0x22: return tr("Audio Source");
    case 0x23: return tr("Motorized Vehicle");
    case 0x24: return tr("Domestic Appliance");
    case 0x25: return tr("Wearable Audio Device");
    case 0x26: return tr("Aircraft");
    case 0x27: return tr("AV Equipment");
    case 0x28: return tr("Display Equipment");
    case 0x29: return tr("Hearing Aid");
    case 0x2A: return tr("Gaming Device");
    case 0x2B: return tr("Signage");
    case 0x31: return tr("Pulse Oximeter");
    case 0x32: return tr("Weight Scale");
    case 0x33: return tr("Personal Mobility Device");
    case 0x34: return tr("Continuous Glucose Monitor");
    case 0x35: return tr("Insulin Pump");
    case 0x36: return tr("Medication Delivery Device");
    case 0x37: return tr("Spirometer");
    case 0x51: return tr("Outdoor Sports Device");
    default: return nullptr;
    }
}

}  // namespace orvane::chooserTexts
