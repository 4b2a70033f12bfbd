#include "velmora/broadcast/qq_shortcut_targets.h"

namespace velmora::broadcast {

void QQShortcutTargets::set(form::RowId row, std::string target) {
    std::lock_guard lock(mutex_);
    targets_[row] = std::move(target);
}

std::string QQShortcutTargets::target(form::RowId row) const {
    std::lock_guard lock(mutex_);
    const auto it = targets_.find(row);
    return it == targets_.end() ? std::string() : it->second;
}

std::string QQShortcutTargets::targetAt(const form::FormModel& form, std::size_t i) const {
    if (i == 0)
        return {};
    return target(form.list(ctl::超级列表框_QQ群_模拟).idAt(i - 1));
}

void QQShortcutTargets::clear() {
    std::lock_guard lock(mutex_);
    targets_.clear();
}

std::size_t QQShortcutTargets::size() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
}

}  // namespace velmora::broadcast
