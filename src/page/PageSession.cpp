/*
 * Routes each message from the page, through one table of types, to its handler: the Bluetooth
 * bridge, Web Bluetooth, the updater, the log or the host's external opener. Answers come back
 * from those parts through deliver, which queues them in the outbox and posts a flush to the main
 * queue. The flush, or the reply to a message, hands the batch to the host according to onPage()
 * at that moment. Every callback given to a part holds the session weakly, and Web Bluetooth
 * filters the bridge's outgoing messages before they reach the page.
 */
#include "PageSession.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Site.h"

namespace orvane {

using nlohmann::json;

// The one table of what the page may send: each type is served here or
// handed to the Bluetooth bridge. A type not listed (a typo, another case)
// is dropped. A new page message is a row here and its handler.
struct PageSession::MessageType {
    std::string_view type;
    void (PageSession::*handle)(const json& message);
};

namespace {

// A missing member and one that is not a string both give an empty string, so handlers need no
// checks of their own.
std::string stringMember(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "https://host:port", as a browser serialises an origin: the port only
// when it is not the scheme's own.
std::string originOf(const Url& page) {
    // Appended piece by piece: GCC 12's release build takes a concatenation
    // here for an overlapping copy.
    const std::string scheme = lowercase(page.scheme.value_or(""));
    std::string origin = scheme;
    origin += "://";
    origin += lowercase(page.host.value_or(""));
    const bool defaultPort = (scheme == "https" && page.port == 443) || (scheme == "http" && page.port == 80);
    if (page.port && !defaultPort) {
        origin += ':';
        origin += std::to_string(*page.port);
    }
    return origin;
}

}  // namespace

const PageSession::MessageType* PageSession::find(std::string_view type) {
    // Searched linearly. The returned pointer is into this static table, so it stays valid for the
    // life of the program.
    static constexpr std::array<MessageType, 29> kTypes = {{
        {"open", &PageSession::openOutside},
        {"log", &PageSession::log},
        {"update", &PageSession::update},
        {"hello", &PageSession::hello},
        {"scan", &PageSession::scan},
        {"connect", &PageSession::toBluetooth},
        {"disconnect", &PageSession::toBluetooth},
        {"services", &PageSession::toBluetooth},
        {"write", &PageSession::toBluetooth},
        {"notify", &PageSession::toBluetooth},
        {"read", &PageSession::toBluetooth},
        {"descriptors", &PageSession::toBluetooth},
        {"readDescriptor", &PageSession::toBluetooth},
        {"writeDescriptor", &PageSession::toBluetooth},
        {"bt.requestDevice", &PageSession::toWebBluetooth},
        {"bt.getDevices", &PageSession::toWebBluetooth},
        {"bt.forget", &PageSession::toWebBluetooth},
        {"bt.availability", &PageSession::toWebBluetooth},
        {"bt.watch", &PageSession::toWebBluetooth},
        {"bt.connect", &PageSession::toWebBluetooth},
        {"bt.disconnect", &PageSession::toWebBluetooth},
        {"bt.services", &PageSession::toWebBluetooth},
        {"bt.characteristics", &PageSession::toWebBluetooth},
        {"bt.read", &PageSession::toWebBluetooth},
        {"bt.write", &PageSession::toWebBluetooth},
        {"bt.notify", &PageSession::toWebBluetooth},
        {"bt.descriptors", &PageSession::toWebBluetooth},
        {"bt.readDescriptor", &PageSession::toWebBluetooth},
        {"bt.writeDescriptor", &PageSession::toWebBluetooth},
    }};
    const auto it =
        std::find_if(kTypes.begin(), kTypes.end(), [&](const MessageType& row) { return row.type == type; });
    return it == kTypes.end() ? nullptr : &*it;
}

PageSession::PageSession(MainQueue& queue, PageHost& host, PageSessionSettings settings, PageBackends backends)
    : queue_(queue), host_(host), settings_(std::move(settings)), log_(backends.log),
      bluetooth_(std::make_unique<Bluetooth>(queue, std::move(backends.makeCentral))),
      permissions_(std::move(backends.permissions)) {
    // Taken once and copied into each callback below, so none of them keeps the session alive or
    // reaches it after it is destroyed.
    const auto weak = weak_.weak();
    // Without a store from the composition, permissions live only in memory, because this save
    // callback ignores the text.
    if (!permissions_)
        permissions_ = std::make_shared<PermissionStore>([](const std::string&) {}, [] { return randomDeviceId(); });
    // Built after the bridge because it keeps a reference to it. It is given both the origin as
    // originOf builds it and the bare host, which is empty when the URL has none.
    webBluetooth_ =
        std::make_unique<WebBluetooth>(queue, *bluetooth_, *permissions_, originOf(settings_.pageUrl),
                                       settings_.pageUrl.host.value_or(""), std::move(backends.webBluetooth));
    webBluetooth_->send = [weak](const json& message) {
        if (const auto self = weak.lock()) self->deliver(message);
    };
    bluetooth_->send = [weak](const json& message) {
        const auto self = weak.lock();
        if (!self) return;
        // Web Bluetooth's own answers, and adverts the page did not ask for, stop there.
        if (self->webBluetooth_ && self->webBluetooth_->fromBridge(message)) return;
        self->deliver(message);
    };
    // After an update the app quits as the Quit command does, through the host.
    backends.updater.quit = [weak] {
        if (const auto self = weak.lock()) self->host_.quit();
    };
    updater_ =
        std::make_unique<Updater>(queue, UpdaterSettings{settings_.pageUrl, settings_.version, settings_.updateRoot},
                                  std::move(backends.updater));
    updater_->send = [weak](const json& message) {
        if (const auto self = weak.lock()) self->deliver(message);
    };
}

PageSession::~PageSession() = default;

void PageSession::received(const ScriptMessage& message) { handled(message); }

bool PageSession::handled(const ScriptMessage& message) {
    const auto accepted = acceptedMessage(message, settings_.pageUrl);
    if (!accepted) return false;
    // A type with no row is dropped here, yet the message still counts as handled and true is
    // returned.
    if (const MessageType* row = find(accepted->at("t").get_ref<const std::string&>())) (this->*row->handle)(*accepted);
    return true;
}

PageSession::Reply PageSession::receivedWithReply(const ScriptMessage& message) {
    Reply reply;
    reply.accepted = handled(message);
    // Only when something waits. Whatever the outbox gives back for onPage() becomes this reply's
    // batch, ahead of any later flush.
    if (outbox_.size() > 0) reply.batch = outbox_.takeArray(onPage());
    return reply;
}

void PageSession::openOutside(const json& message) {
    const auto url = Url::parse(stringMember(message, "url"));
    if (url && openableOutside(*url)) host_.openExternally(*url);
}

void PageSession::log(const json& message) {
    if (log_) log_("Orvane page: " + stringMember(message, "text"));
}

void PageSession::update(const json&) { updater_->start(); }

void PageSession::toBluetooth(const json& message) {
    if (bluetooth_) bluetooth_->handle(message);
}

void PageSession::hello(const json& message) {
    // Ends the Web Bluetooth session, as pageGone does, before the bridge gets the hello.
    if (webBluetooth_) webBluetooth_->endSession(true);
    toBluetooth(message);
}

void PageSession::scan(const json& message) {
    if (webBluetooth_) webBluetooth_->pageScan(message);
}

void PageSession::toWebBluetooth(const json& message) {
    if (webBluetooth_) webBluetooth_->handle(message);
}

void PageSession::documentChanged() {
    if (webBluetooth_) webBluetooth_->endSession(false);
}

void PageSession::pageGone() {
    if (webBluetooth_) webBluetooth_->endSession(true);
    if (bluetooth_) bluetooth_->endSession();
}

void PageSession::shutdown() {
    // Web Bluetooth goes first because it holds a reference to the bridge. After this, every
    // Bluetooth handler finds null and drops the message.
    webBluetooth_.reset();
    bluetooth_.reset();
}

bool PageSession::onPage() const { return sameSite(host_.currentAddress(), settings_.pageUrl); }

void PageSession::deliver(json message) {
    // A flush is posted only when add returns true. The posted task holds the session weakly and
    // does nothing if the session was destroyed before it runs.
    if (!outbox_.add(std::move(message))) return;
    queue_.async([weak = weak_.weak()] {
        if (const auto self = weak.lock()) self->flush();
    });
}

void PageSession::flush() {
    // What goes out depends on onPage() at the time of the flush, not at the time of delivery.
    if (const auto array = outbox_.takeBatch(onPage())) host_.deliverBatch(*array);
}

}  // namespace orvane
