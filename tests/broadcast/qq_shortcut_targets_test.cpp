#include "velmora/broadcast/qq_shortcut_targets.h"

#include <gtest/gtest.h>

namespace velmora::broadcast {
namespace {

TEST(QQShortcutTargetsTest, TargetsFollowTheirRowsThroughRemovals) {
    form::FormModel form;
    form::ListModel& groups = form.list(ctl::超级列表框_QQ群_模拟);
    QQShortcutTargets targets;
    const form::RowId a = groups.appendNumbered({"", "群A", "", "0"});
    const form::RowId b = groups.appendNumbered({"", "群B", "", "0"});
    targets.set(a, "qq.exe /uin:1 /group:111");
    targets.set(b, "qq.exe /uin:1 /group:222");
    EXPECT_EQ(targets.targetAt(form, 2), "qq.exe /uin:1 /group:222");
    groups.remove(a);
    // Row 1 is now group B, and so is its target.
    EXPECT_EQ(targets.targetAt(form, 1), "qq.exe /uin:1 /group:222");
    EXPECT_EQ(targets.targetAt(form, 2), "");
    EXPECT_EQ(targets.targetAt(form, 0), "");
    targets.clear();
    EXPECT_EQ(targets.target(b), "");
    EXPECT_EQ(targets.size(), 0u);
}

}  // namespace
}  // namespace velmora::broadcast
