/*
 * Runs the bluez-sim executable as a child process on a test's private bus and drives it through
 * its org.orvane.BluezSim control interface, over a connection of its own. The constructor
 * subscribes to the Held signal before start() spawns the process. start() then waits until the
 * bus reports an owner for org.bluez. The Held callback queues calls in held_ as the main context
 * is iterated; nextHeld() spins the context to take them. The device, GATT, hold and answer
 * methods pack their arguments into GVariants and go through controlOk, so a refused call throws.
 */
#include "BluezSimProcess.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Spin.h"

#ifndef ORVANE_BLUEZ_SIM
#error "ORVANE_BLUEZ_SIM must name the bluez-sim executable"
#endif

namespace orvane::test {
namespace {

// Returns a floating ay holding a copy of the bytes; element size 1 matches std::uint8_t, and the
// floating reference is sunk by the builder or g_variant_new that takes it.
GVariant* newBytes(const SimBytes& b) { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1); }

SimBytes bytesOf(GVariant* ay) {
    gsize n = 0;
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
    return {data, data + n};
}

GVariant* newStrings(const std::vector<std::string>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (auto& s : list) g_variant_builder_add(&b, "s", s.c_str());
    return g_variant_builder_end(&b);
}

// Object-creating control methods reply with a one-member tuple holding the new path;
// g_variant_get_string reads an o value as well as an s.
std::string pathOf(const VariantPtr& reply) { return g_variant_get_string(reply.child(0).get(), nullptr); }

// GLib clears the identifier once the child has been reaped, so null means it has ended.
bool exited(GSubprocess* process) { return g_subprocess_get_identifier(process) == nullptr; }

// The process is reaped by GLib's worker thread; this only watches for it.
bool waitExit(GSubprocess* process, int ms) {
    // Deadline in microseconds, the unit of the monotonic clock: 10000 ms gives 10,000,000 µs,
    // checked every millisecond.
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!exited(process)) {
        if (g_get_monotonic_time() > end) return false;
        g_usleep(1000);
    }
    return true;
}

}  // namespace

// Colons become underscores across the joined string: "AA:BB:CC:DD:EE:FF" on the default adapter
// gives "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF".
std::string BluezSimProcess::devicePath(const std::string& address, const std::string& adapter) {
    std::string p = adapter + "/dev_" + address;
    std::replace(p.begin(), p.end(), ':', '_');
    return p;
}

std::string BluezSimProcess::lightControlPath() { return devicePath(LIGHT) + "/service000e/char0013"; }
std::string BluezSimProcess::lightRepliesPath() { return devicePath(LIGHT) + "/service000e/char000f"; }

std::vector<std::string> BluezSimProcess::fastTiming() {
    return {"--interval", "20", "--connect-ms", "5", "--resolve-ms", "5", "--disconnect-ms", "5", "--absent-ms", "300"};
}

// log_ sits in the bus folder; control_ is a separate connection used for control calls and the
// Held subscription.
BluezSimProcess::BluezSimProcess(const PrivateBus& bus, std::vector<std::string> args)
    : bus_(bus), args_(std::move(args)), log_(bus.folder() + "/bluez-sim.log"), control_(bus.connect()) {
    // Subscribed before the simulator starts, so that no announcement is missed.
    heldWatch_ = g_dbus_connection_signal_subscribe(
        control_.get(), "org.orvane.BluezSim", "org.orvane.BluezSim", "Held", "/org/orvane/sim", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            // The &s and &o strings point into params and are copied before returning; @ay hands
            // back a reference of its own, released once copied.
            HeldCall call;
            const gchar *address = nullptr, *operation = nullptr, *path = nullptr;
            GVariant* value = nullptr;
            g_variant_get(params, "(u&s&s&o@ay)", &call.id, &address, &operation, &path, &value);
            call.address = address;
            call.operation = operation;
            call.path = path;
            call.value = bytesOf(value);
            g_variant_unref(value);
            static_cast<BluezSimProcess*>(data)->held_.push_back(std::move(call));
        },
        this, nullptr);
    start();
}

BluezSimProcess::~BluezSimProcess() {
    // Unsubscribed first so no Held signal is delivered to a destroyed object.
    g_dbus_connection_signal_unsubscribe(control_.get(), heldWatch_);
    if (running()) stop();
}

bool BluezSimProcess::running() const { return process_ && !exited(process_.get()); }

void BluezSimProcess::start() {
    // Starting while it runs does nothing, so start() may follow stop() or crash().
    if (running()) return;
    // argv borrows c_str() pointers from bus_ and args_, which outlive the spawn; the trailing
    // nullptr ends it as spawnv expects.
    std::vector<const gchar*> argv{ORVANE_BLUEZ_SIM, "--bus", bus_.address().c_str(), "--no-colour"};
    for (auto& a : args_) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE));
    // Appended, so that the output of every run stays readable.
    GError* error = nullptr;
    // The launcher takes the descriptor as the child's stdout, and STDERR_MERGE sends stderr there
    // too.
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + log_);
    g_subprocess_launcher_take_stdout_fd(launcher.get(), fd);
    process_.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    if (!process_) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start bluez-sim: " + message);
    }
    // Polls NameHasOwner every 2 ms for up to 10 s; a child that exits meanwhile throws with the
    // log so far.
    const gint64 end = g_get_monotonic_time() + gint64{10} * G_USEC_PER_SEC;
    for (;;) {
        CallResult owned = callSync(control_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.bluez"));
        if (owned.ok() && g_variant_get_boolean(owned.value.child(0).get())) return;
        if (exited(process_.get())) throw std::runtime_error("bluez-sim ended at start:\n" + output());
        if (g_get_monotonic_time() > end) throw std::runtime_error("bluez-sim did not take org.bluez");
        g_usleep(2000);
    }
}

// -1 means not running, killed after ignoring SIGTERM for 10 s, or ended by a signal instead of an
// exit.
int BluezSimProcess::stop() {
    if (!running()) return -1;
    g_subprocess_send_signal(process_.get(), SIGTERM);
    if (!waitExit(process_.get(), 10000)) {
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
        return -1;
    }
    // waitExit only saw the identifier cleared; this wait makes the exit status readable.
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    return g_subprocess_get_if_exited(process_.get()) ? g_subprocess_get_exit_status(process_.get()) : -1;
}

void BluezSimProcess::crash() {
    if (!running()) return;
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
}

std::string BluezSimProcess::output() const {
    // Reads the whole log, which holds every run's output since start() opens it in append mode.
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CallResult BluezSimProcess::control(const std::string& method, GVariant* params) {
    return callSync(control_.get(), "org.orvane.BluezSim", "/org/orvane/sim", "org.orvane.BluezSim", method, params);
}

VariantPtr BluezSimProcess::controlOk(const std::string& method, GVariant* params) {
    CallResult r = control(method, params);
    if (!r.ok()) throw std::runtime_error("bluez-sim " + method + ": " + r.error + ": " + r.text);
    return r.value;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> BluezSimProcess::writes(const std::string& address,
                                                                                       const std::string& uuid) {
    // The reply tuple wraps an array of (string, ay) pairs; child(0) unwraps the tuple, and each
    // pair gives its string and its bytes.
    VariantPtr list = controlOk("Writes", g_variant_new("(ss)", address.c_str(), uuid.c_str())).child(0);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        VariantPtr w = list.child(i);
        gsize n = 0;
        VariantPtr bytes = w.child(1);
        auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
        out.emplace_back(g_variant_get_string(w.child(0).get(), nullptr), std::vector<std::uint8_t>(data, data + n));
    }
    return out;
}

// Unset appearance and txPower and an empty name are left out; the other keys always go in, the
// data maps possibly empty.
void BluezSimProcess::addDevice(const SimDevice& device) {
    GVariantBuilder d;
    g_variant_builder_init(&d, G_VARIANT_TYPE("a{sv}"));
    if (!device.name.empty()) g_variant_builder_add(&d, "{sv}", "name", g_variant_new_string(device.name.c_str()));
    if (device.appearance) g_variant_builder_add(&d, "{sv}", "appearance", g_variant_new_uint16(*device.appearance));
    g_variant_builder_add(&d, "{sv}", "rssi", g_variant_new_int16(device.rssi));
    if (device.txPower) g_variant_builder_add(&d, "{sv}", "txPower", g_variant_new_int16(*device.txPower));
    g_variant_builder_add(&d, "{sv}", "uuids", newStrings(device.uuids));
    GVariantBuilder md;
    g_variant_builder_init(&md, G_VARIANT_TYPE("a{qay}"));
    for (auto& [company, bytes] : device.manufacturerData)
        g_variant_builder_add(&md, "{q@ay}", company, newBytes(bytes));
    g_variant_builder_add(&d, "{sv}", "manufacturerData", g_variant_builder_end(&md));
    GVariantBuilder sd;
    g_variant_builder_init(&sd, G_VARIANT_TYPE("a{say}"));
    for (auto& [uuid, bytes] : device.serviceData) g_variant_builder_add(&sd, "{s@ay}", uuid.c_str(), newBytes(bytes));
    g_variant_builder_add(&d, "{sv}", "serviceData", g_variant_builder_end(&sd));
    g_variant_builder_add(&d, "{sv}", "addressType", g_variant_new_string(device.addressType.c_str()));
    g_variant_builder_add(&d, "{sv}", "connectable", g_variant_new_boolean(device.connectable));
    // The builder is passed by address for the a{sv} argument, which g_variant_new ends and
    // consumes.
    controlOk("AddDevice", g_variant_new("(sa{sv})", device.address.c_str(), &d));
}

void BluezSimProcess::removeDevice(const std::string& address) {
    controlOk("RemoveDevice", g_variant_new("(s)", address.c_str()));
}

std::string BluezSimProcess::addService(const std::string& address, const std::string& uuid, bool primary) {
    return pathOf(controlOk("AddService", g_variant_new("(ssb)", address.c_str(), uuid.c_str(), primary)));
}

std::string BluezSimProcess::addCharacteristic(const std::string& service, const std::string& uuid,
                                               const std::vector<std::string>& flags, const SimBytes& value) {
    return pathOf(controlOk("AddCharacteristic", g_variant_new("(os@as@ay)", service.c_str(), uuid.c_str(),
                                                               newStrings(flags), newBytes(value))));
}

std::string BluezSimProcess::addDescriptor(const std::string& characteristic, const std::string& uuid,
                                           const std::vector<std::string>& flags, const SimBytes& value) {
    return pathOf(controlOk("AddDescriptor", g_variant_new("(os@as@ay)", characteristic.c_str(), uuid.c_str(),
                                                           newStrings(flags), newBytes(value))));
}

void BluezSimProcess::hold(const std::string& address, const std::vector<std::string>& operations) {
    controlOk("SetHold", g_variant_new("(s@as)", address.c_str(), newStrings(operations)));
}

// Spins the main context until the Held callback has queued something or the time runs out; calls
// come out in the order their signals arrived.
std::optional<HeldCall> BluezSimProcess::nextHeld(double seconds) {
    if (!spinUntil([&] { return !held_.empty(); }, seconds)) return std::nullopt;
    HeldCall call = std::move(held_.front());
    held_.pop_front();
    return call;
}

void BluezSimProcess::answer(std::uint32_t id, const std::string& error, const std::string& text) {
    controlOk("Answer", g_variant_new("(uss)", id, error.c_str(), text.c_str()));
}

void BluezSimProcess::answerRead(std::uint32_t id, const SimBytes& value) {
    controlOk("AnswerRead", g_variant_new("(u@ay)", id, newBytes(value)));
}

void BluezSimProcess::reset() {
    controlOk("Reset");
    // Announcements sent before the reply are queued on the main context by
    // now; they are let in and dropped with the rest: Reset failed those calls.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    // Cleared after the drain so signals let in by the loop are dropped as well.
    held_.clear();
}

// Zero-pads the head to 20 bytes and stores the XOR of bytes 0 to 18 last: {0x33, 0x01, 0x01}
// gives 0x33.
std::vector<std::uint8_t> frame(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> f(head);
    f.resize(20, 0);
    std::uint8_t x = 0;
    for (int i = 0; i < 19; ++i) x ^= f[i];
    f[19] = x;
    return f;
}

}  // namespace orvane::test
