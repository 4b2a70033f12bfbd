#pragma once

// A statistics recorder that counts the relayed and pushed offers reaching
// it, for the monitor's and push-follow's tests.

#include <atomic>
#include <string_view>

#include "velmora/stats/recorder.h"

namespace velmora::testing_support {

struct CountingRecorder final : stats::Recorder {
    void delivery(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void conversion(std::string_view, std::string_view) override {}
    void offerSent(std::string_view) override {}
    void relayedOffer(bool transferred) override { ++(transferred ? relayedOn : relayedHere); }
    void pushedOffer() override { ++pushed; }
    std::atomic<int> relayedOn{0};
    std::atomic<int> relayedHere{0};
    std::atomic<int> pushed{0};
};

}  // namespace velmora::testing_support
