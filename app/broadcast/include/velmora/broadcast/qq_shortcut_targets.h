#pragma once

// The companion of 超级列表框_QQ群_模拟: for each QQ group row, the launch
// target of the shortcut the row was made from. Kept by row identity rather
// than position, so that removing or reordering rows never pairs a group with
// another group's target.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "velmora/form/form_model.h"

namespace velmora::broadcast {

class QQShortcutTargets {
  public:
    void set(form::RowId row, std::string target);
    // Empty text for a row without a target.
    std::string target(form::RowId row) const;
    // The target of the i-th row (1-based) of the QQ group list as it stands.
    std::string targetAt(const form::FormModel& form, std::size_t i) const;
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<form::RowId, std::string> targets_;
};

}  // namespace velmora::broadcast
