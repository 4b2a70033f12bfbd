#pragma once

// The system clipboard, shared by deliveries and the marketer's copy actions.
// A worker passes its control: once an end is requested, a call that has not
// reached the clipboard yet gives up (false) instead of waiting for it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"

namespace velmora::platform {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual bool setText(const std::string& text, const WaitControl* control = nullptr) = 0;
    // Decodes JPEG, PNG, GIF or BMP bytes and puts the picture on the clipboard.
    virtual bool setImage(const Bytes& encoded, const WaitControl* control = nullptr) = 0;
    virtual std::string text() const = 0;
};

// Keeps what was put on it and records every call, for tests.
class SimulatedClipboard final : public Clipboard {
  public:
    struct Entry {
        bool isImage = false;
        std::string data;  // the text, or the encoded picture bytes
    };
    bool setText(const std::string& text, const WaitControl* control = nullptr) override;
    bool setImage(const Bytes& encoded, const WaitControl* control = nullptr) override;
    std::string text() const override;
    std::vector<Entry> history() const;
    // The last entry without copying the history, which grows with every set.
    std::optional<Entry> last() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> history_;
};

}  // namespace velmora::platform
