/*
 * Holds the D-Bus introspection XML for every interface the simulator exports (the standard object
 * manager, the BlueZ manager, adapter, device and GATT interfaces, and the simulator's own control
 * interface) and hands out parsed interface descriptions by name. The XML is parsed lazily, on the
 * first lookup, and the parsed node is never released, so every description returned stays valid
 * for the rest of the process. A lookup of a name absent from the XML throws instead of returning
 * null, so callers need no null check.
 */
#include "Interfaces.h"

#include <stdexcept>
#include <string>

namespace bluezsim {
namespace {

// The text is parsed at run time, so a malformed edit here compiles fine and only shows up as the
// runtime_error from node() on the first interfaceInfo call. Several interfaces share member
// names: ReadValue and WriteValue on both GATT characteristic and descriptor, Address, Name and
// Alias on Adapter1 and Device1, and RemoveDevice on Adapter1 and the control interface. They stay
// distinct because every lookup goes through the interface name first. The access attribute of
// each property becomes the readable and writable flags of the parsed property description.
constexpr const char* XML = R"xml(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg type="a{oa{sa{sv}}}" direction="out"/>
    </method>
    <signal name="InterfacesAdded"><arg type="o"/><arg type="a{sa{sv}}"/></signal>
    <signal name="InterfacesRemoved"><arg type="o"/><arg type="as"/></signal>
  </interface>
  <interface name="org.bluez.AgentManager1">
    <method name="RegisterAgent"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
    <method name="UnregisterAgent"><arg type="o" direction="in"/></method>
    <method name="RequestDefaultAgent"><arg type="o" direction="in"/></method>
  </interface>
  <interface name="org.bluez.ProfileManager1">
    <method name="RegisterProfile"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="UnregisterProfile"><arg type="o" direction="in"/></method>
  </interface>
  <interface name="org.bluez.Adapter1">
    <method name="StartDiscovery"/>
    <method name="SetDiscoveryFilter"><arg name="properties" type="a{sv}" direction="in"/></method>
    <method name="StopDiscovery"/>
    <method name="RemoveDevice"><arg name="device" type="o" direction="in"/></method>
    <method name="GetDiscoveryFilters"><arg name="filters" type="as" direction="out"/></method>
    <property name="Address" type="s" access="read"/>
    <property name="AddressType" type="s" access="read"/>
    <property name="Name" type="s" access="read"/>
    <property name="Alias" type="s" access="readwrite"/>
    <property name="Class" type="u" access="read"/>
    <property name="Powered" type="b" access="readwrite"/>
    <property name="Discoverable" type="b" access="readwrite"/>
    <property name="DiscoverableTimeout" type="u" access="readwrite"/>
    <property name="Pairable" type="b" access="readwrite"/>
    <property name="PairableTimeout" type="u" access="readwrite"/>
    <property name="Discovering" type="b" access="read"/>
    <property name="UUIDs" type="as" access="read"/>
    <property name="Modalias" type="s" access="read"/>
    <property name="Roles" type="as" access="read"/>
  </interface>
  <interface name="org.bluez.GattManager1">
    <method name="RegisterApplication"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="UnregisterApplication"><arg type="o" direction="in"/></method>
  </interface>
  <interface name="org.bluez.LEAdvertisingManager1">
    <method name="RegisterAdvertisement"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="UnregisterAdvertisement"><arg type="o" direction="in"/></method>
    <property name="ActiveInstances" type="y" access="read"/>
    <property name="SupportedInstances" type="y" access="read"/>
    <property name="SupportedIncludes" type="as" access="read"/>
  </interface>
  <interface name="org.bluez.Device1">
    <method name="Disconnect"/>
    <method name="Connect"/>
    <method name="ConnectProfile"><arg name="UUID" type="s" direction="in"/></method>
    <method name="DisconnectProfile"><arg name="UUID" type="s" direction="in"/></method>
    <method name="Pair"/>
    <method name="CancelPairing"/>
    <property name="Address" type="s" access="read"/>
    <property name="AddressType" type="s" access="read"/>
    <property name="Name" type="s" access="read"/>
    <property name="Alias" type="s" access="readwrite"/>
    <property name="Appearance" type="q" access="read"/>
    <property name="Icon" type="s" access="read"/>
    <property name="Paired" type="b" access="read"/>
    <property name="Bonded" type="b" access="read"/>
    <property name="Trusted" type="b" access="readwrite"/>
    <property name="Blocked" type="b" access="readwrite"/>
    <property name="LegacyPairing" type="b" access="read"/>
    <property name="RSSI" type="n" access="read"/>
    <property name="TxPower" type="n" access="read"/>
    <property name="Connected" type="b" access="read"/>
    <property name="UUIDs" type="as" access="read"/>
    <property name="Adapter" type="o" access="read"/>
    <property name="ManufacturerData" type="a{qv}" access="read"/>
    <property name="ServiceData" type="a{sv}" access="read"/>
    <property name="ServicesResolved" type="b" access="read"/>
  </interface>
  <interface name="org.bluez.GattService1">
    <property name="UUID" type="s" access="read"/>
    <property name="Device" type="o" access="read"/>
    <property name="Primary" type="b" access="read"/>
    <property name="Includes" type="ao" access="read"/>
  </interface>
  <interface name="org.bluez.GattCharacteristic1">
    <method name="ReadValue">
      <arg name="options" type="a{sv}" direction="in"/><arg name="value" type="ay" direction="out"/>
    </method>
    <method name="WriteValue">
      <arg name="value" type="ay" direction="in"/><arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="AcquireWrite">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/><arg name="mtu" type="q" direction="out"/>
    </method>
    <method name="AcquireNotify">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/><arg name="mtu" type="q" direction="out"/>
    </method>
    <method name="StartNotify"/>
    <method name="StopNotify"/>
    <property name="UUID" type="s" access="read"/>
    <property name="Service" type="o" access="read"/>
    <property name="Value" type="ay" access="read"/>
    <property name="Notifying" type="b" access="read"/>
    <property name="Flags" type="as" access="read"/>
    <property name="WriteAcquired" type="b" access="read"/>
    <property name="NotifyAcquired" type="b" access="read"/>
    <property name="MTU" type="q" access="read"/>
  </interface>
  <interface name="org.bluez.GattDescriptor1">
    <method name="ReadValue">
      <arg name="options" type="a{sv}" direction="in"/><arg name="value" type="ay" direction="out"/>
    </method>
    <method name="WriteValue">
      <arg name="value" type="ay" direction="in"/><arg name="options" type="a{sv}" direction="in"/>
    </method>
    <property name="UUID" type="s" access="read"/>
    <property name="Characteristic" type="o" access="read"/>
    <property name="Value" type="ay" access="read"/>
    <property name="Flags" type="as" access="read"/>
  </interface>
  <interface name="org.orvane.BluezSim">
    <method name="SetPowered"><arg name="on" type="b" direction="in"/></method>
    <method name="RemoveAdapter"/>
    <method name="AddAdapter"><arg name="name" type="s" direction="in"/></method>
    <method name="StopService"><arg name="graceful" type="b" direction="in"/></method>
    <method name="StartService"/>
    <method name="DropLink"><arg name="address" type="s" direction="in"/></method>
    <method name="RefuseConnections">
      <arg name="address" type="s" direction="in"/>
      <arg name="error" type="s" direction="in"/><arg name="text" type="s" direction="in"/>
    </method>
    <method name="DelayConnections">
      <arg name="address" type="s" direction="in"/><arg name="ms" type="u" direction="in"/>
    </method>
    <method name="FailNext">
      <arg name="address" type="s" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="operation" type="s" direction="in"/>
      <arg name="error" type="s" direction="in"/><arg name="text" type="s" direction="in"/>
    </method>
    <method name="ResolveEarly">
      <arg name="address" type="s" direction="in"/><arg name="on" type="b" direction="in"/>
    </method>
    <method name="DelayReplies">
      <arg name="address" type="s" direction="in"/><arg name="ms" type="u" direction="in"/>
    </method>
    <method name="Flood">
      <arg name="count" type="u" direction="in"/><arg name="interval_ms" type="u" direction="in"/>
    </method>
    <method name="Rotate">
      <arg name="count" type="u" direction="in"/><arg name="interval_ms" type="u" direction="in"/>
    </method>
    <method name="StartServiceWithoutAdapter"/>
    <method name="RemoveGatt">
      <arg name="address" type="s" direction="in"/><arg name="services_first" type="b" direction="in"/>
    </method>
    <method name="SetAdvertising">
      <arg name="address" type="s" direction="in"/><arg name="on" type="b" direction="in"/>
    </method>
    <method name="Notify">
      <arg name="address" type="s" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="value" type="ay" direction="in"/>
    </method>
    <method name="Writes">
      <arg name="address" type="s" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="writes" type="a(say)" direction="out"/>
    </method>
    <method name="ClearWrites"/>
    <method name="Advertisements">
      <arg name="address" type="s" direction="in"/><arg name="count" type="u" direction="out"/>
    </method>
    <method name="Sync"/>
    <method name="LightState"><arg name="state" type="a{sv}" direction="out"/></method>
    <!-- Devices and GATT objects made at run time. The description's keys:
         name (s), addressType (s), appearance (q), rssi (n), txPower (n),
         connectable (b), discoverable (b), uuids (as),
         manufacturerData (a{qay}), serviceData (a{say}). -->
    <method name="AddDevice">
      <arg name="address" type="s" direction="in"/><arg name="description" type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveDevice"><arg name="address" type="s" direction="in"/></method>
    <method name="AddService">
      <arg name="address" type="s" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="primary" type="b" direction="in"/><arg name="path" type="o" direction="out"/>
    </method>
    <method name="AddCharacteristic">
      <arg name="service" type="o" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="flags" type="as" direction="in"/><arg name="value" type="ay" direction="in"/>
      <arg name="path" type="o" direction="out"/>
    </method>
    <method name="AddDescriptor">
      <arg name="characteristic" type="o" direction="in"/><arg name="uuid" type="s" direction="in"/>
      <arg name="flags" type="as" direction="in"/><arg name="value" type="ay" direction="in"/>
      <arg name="path" type="o" direction="out"/>
    </method>
    <method name="RemoveService"><arg name="path" type="o" direction="in"/></method>
    <method name="RemoveCharacteristic"><arg name="path" type="o" direction="in"/></method>
    <method name="RemoveDescriptor"><arg name="path" type="o" direction="in"/></method>
    <!-- Calls of these operations (Connect, ReadValue, WriteValue,
         StartNotify) that reach the device wait for Answer or AnswerRead;
         each is announced by Held, whose value is what a write carried.
         What BlueZ answers itself (not connected, refused by the flags,
         StartNotify before a link) is answered as usual. A link that drops
         fails held calls as BlueZ does, and they are forgotten. An empty
         list ends holding; calls already held still wait. -->
    <method name="SetHold">
      <arg name="address" type="s" direction="in"/><arg name="operations" type="as" direction="in"/>
    </method>
    <!-- An empty error name answers with success (a read: the stored value). -->
    <method name="Answer">
      <arg name="id" type="u" direction="in"/>
      <arg name="error" type="s" direction="in"/><arg name="text" type="s" direction="in"/>
    </method>
    <method name="AnswerRead">
      <arg name="id" type="u" direction="in"/><arg name="value" type="ay" direction="in"/>
    </method>
    <signal name="Held">
      <arg name="id" type="u"/><arg name="address" type="s"/><arg name="operation" type="s"/>
      <arg name="path" type="o"/><arg name="value" type="ay"/>
    </signal>
    <method name="Reset"/>
  </interface>
</node>)xml";

// Returns the one parsed node for the XML above. The function-local static makes the parse run
// once, on the first call, and C++ makes that initialisation thread-safe. If the lambda throws,
// the static counts as not initialised, so the next call parses again and throws again rather than
// returning null.
GDBusNodeInfo* node() {
    static GDBusNodeInfo* info = [] {
        GError* error = nullptr;
        // Parses the whole string into a tree of interface, method, signal, property and argument
        // descriptions; on failure it returns null and fills error.
        GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(XML, &error);
        // GLib sets error only when it returns null, so error->message is read only on this path
        // and its text goes into the exception message.
        if (!parsed) throw std::runtime_error(std::string("bad interface XML: ") + error->message);
        // The node is never unreffed. That is what lets interfaceInfo hand out borrowed pointers
        // into it that stay valid for as long as anyone holds them.
        return parsed;  // kept for the life of the process
    }();
    return info;
}

}  // namespace

// Looks up one interface by its full D-Bus name, such as "org.bluez.Device1". The returned pointer
// is owned by the parsed node, not by the caller.
GDBusInterfaceInfo* interfaceInfo(const char* name) {
    // The first call here triggers the parse, so interfaceInfo can also throw the runtime_error
    // from node().
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node(), name);
    // A missing name means the code asked for an interface the XML does not define, so the error
    // is a logic_error rather than a runtime condition. For example, "org.bluez.Device" without
    // the 1 throws "no such interface: org.bluez.Device".
    if (!info) throw std::logic_error(std::string("no such interface: ") + name);
    return info;
}

}  // namespace bluezsim
