/*
 * Holds batches until a page reply can carry them: answerMessage and answerWait answer at once
 * with anything unsent, else keep the reply, while deliver uses a kept reply first and otherwise
 * queues into unsent_.
 */
#include "PageDelivery.h"

#include "PageBridge.h"

namespace orvane {

std::optional<std::string> PageDelivery::takeUnsent() {
    if (unsent_.empty()) return std::nullopt;
    // A moved-from string's contents are unspecified, so clear() keeps unsent_ reliably empty.
    std::optional<std::string> taken(std::move(unsent_));
    unsent_.clear();
    return taken;
}

void PageDelivery::answerMessage(WebKitScriptMessageReply* reply, JSCContext* context, std::optional<std::string> batch,
                                 bool keep) {
    auto waiting = takeUnsent();
    // Older waiting batches go first, so the page sees them in order.
    if (waiting && batch) joinBatches(*waiting, *batch);
    else if (batch) waiting = std::move(batch);
    if (waiting) return answer(reply, context, *waiting);
    if (keep) replies_.hold(reply, context);
}

void PageDelivery::answerWait(WebKitScriptMessageReply* reply, JSCContext* context) {
    if (const auto waiting = takeUnsent()) return answer(reply, context, *waiting);
    waits_.hold(reply, context);
}

void PageDelivery::deliver(const std::string& array) {
    // A message's reply first: the page is not woken for the wait as well.
    if (replies_.send(array) || waits_.send(array)) return;
    // A batch that would pass the cap is dropped whole, never cut.
    if (unsent_.size() + array.size() > kMostUnsent) return;
    joinBatches(unsent_, array);
}

void PageDelivery::release(bool newDocument) {
    replies_.release();
    waits_.release();
    if (newDocument) unsent_.clear();
}

}  // namespace orvane
