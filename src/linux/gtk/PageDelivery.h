#pragma once
// How batches reach the page: only as answers to the relay's messages, never
// by evaluating script. WebKit runs an evaluation as if the user had just
// acted, so a listener run from a Bluetooth event could open a popup, a
// download or the device chooser without a click. The relay keeps one wait
// message out at all times for batches the app sends on its own; a batch
// that finds no reply held waits here for the relay's next message.

#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "HeldReply.h"

namespace orvane {

class PageDelivery {
public:
    // More than this not taken by the page (one that never yields to its
    // event loop) and further batches are dropped rather than kept growing.
    static constexpr std::size_t kMostUnsent = 32u << 20;

    // Answers a page message's reply with what waits and then `batch`, or
    // keeps the reply for the next batch when there is nothing and `keep`.
    void answerMessage(WebKitScriptMessageReply* reply, JSCContext* context, std::optional<std::string> batch,
                       bool keep);
    // The relay's wait: answered at once when a batch waits, else kept.
    void answerWait(WebKitScriptMessageReply* reply, JSCContext* context);
    // Hands a batch (a JSON array text) to the page.
    void deliver(const std::string& array);
    // Kept replies go back empty (their document may be going); with
    // `newDocument`, batches not yet handed over are dropped: they were the
    // last document's.
    void release(bool newDocument);

private:
    std::optional<std::string> takeUnsent();

    HeldReply replies_;
    HeldReply waits_;
    std::string unsent_;
};

}  // namespace orvane
