#pragma once
// The user's last action in the page, as the app saw it (a click or a key
// press in the view, never anything the page can make up), good for one
// request that needs it within a few seconds: as a browser's transient
// activation, which a request for a device consumes.

#include <chrono>
#include <optional>

namespace orvane {

template <typename Clock>
class TransientActivation {
public:
    // How long an action stays good: what browsers give a page.
    static constexpr auto kLasts = std::chrono::seconds(5);

    void userActed(typename Clock::time_point at) { lastAction_ = at; }
    // Whether an action is fresh at `now`; taking it uses it up.
    bool consume(typename Clock::time_point now) {
        const bool fresh = lastAction_ && now >= *lastAction_ && now - *lastAction_ <= kLasts;
        lastAction_.reset();
        return fresh;
    }

private:
    std::optional<typename Clock::time_point> lastAction_;
};

}  // namespace orvane
