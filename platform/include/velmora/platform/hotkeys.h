#pragma once

// System-wide hot keys (Alt+F11 and Alt+F12 start and pause sending from any
// window).

#include <functional>
#include <string>

namespace velmora::platform {

enum class HotKey { AltF11, AltF12 };

class HotKeys {
  public:
    virtual ~HotKeys() = default;
    // Registers the key; the handler runs on the window's thread. False when
    // the key is taken by another program or the system has no global keys;
    // `why` then says what happened.
    virtual bool registerKey(HotKey key, std::function<void()> handler, std::string& why) = 0;
};

// Keys that tests press by hand.
class SimulatedHotKeys final : public HotKeys {
  public:
    bool registerKey(HotKey key, std::function<void()> handler, std::string& why) override;
    bool press(HotKey key) const;  // false when nothing is registered for it
    void refuse(HotKey key) { refused_[static_cast<int>(key)] = true; }

  private:
    std::function<void()> handlers_[2];
    bool refused_[2] = {false, false};
};

}  // namespace velmora::platform
