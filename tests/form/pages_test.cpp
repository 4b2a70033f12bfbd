#include "velmora/form/pages.h"

#include <gtest/gtest.h>

namespace velmora::form {
namespace {

struct PageCase {
    int page;
    std::string_view caption;
    ControlId button;
    int width;
};

// The navigation buttons are not named in page order: the strip reads
// 1..6 left to right, while each button carries its page's caption.
const PageCase kPages[] = {
    {0, "基本设置", ctl::图形按钮1, 1034}, {1, "手动群发", ctl::图形按钮6, 584},
    {2, "商品采集", ctl::图形按钮3, 584},  {3, "联盟数据", ctl::图形按钮5, 584},
    {4, "QQ群监控", ctl::图形按钮4, 584},  {5, "自动群发", ctl::图形按钮2, 584},
};

TEST(PagesTest, ShowPageSetsWidthHidesOnlyItsButtonAndSelects) {
    for (const PageCase& c : kPages) {
        FormModel form;
        showPage(form, c.page);
        EXPECT_EQ(form.page(ctl::选择夹1), c.page);
        EXPECT_EQ(form.width(ctl::选择夹1), c.width) << c.page;
        for (ControlId b : navigationButtons())
            EXPECT_EQ(form.visible(b), b != c.button) << c.page << " " << info(b).name;
        EXPECT_EQ(pageCaption(c.page), c.caption);
        EXPECT_EQ(buttonOfPage(c.page), c.button);
        EXPECT_EQ(pageOfButton(c.button), c.page);
    }
}

TEST(PagesTest, SwitchingBackShowsTheButtonAgain) {
    FormModel form;
    showPage(form, 5);
    showPage(form, 0);
    EXPECT_TRUE(form.visible(ctl::图形按钮2));
    EXPECT_FALSE(form.visible(ctl::图形按钮1));
    EXPECT_EQ(form.width(ctl::选择夹1), 1034);
}

TEST(PagesTest, StripOrderIsByButtonNumber) {
    const auto strip = navigationButtons();
    ASSERT_EQ(strip.size(), 6u);
    EXPECT_EQ(strip.front(), ctl::图形按钮1);
    EXPECT_EQ(strip[1], ctl::图形按钮2);
    EXPECT_EQ(strip.back(), ctl::图形按钮6);
}

TEST(PagesTest, TabClickOnlyAdjustsWidth) {
    FormModel form;
    showPage(form, 3);
    tabClicked(form, 0);
    EXPECT_EQ(form.width(ctl::选择夹1), 1034);
    EXPECT_EQ(form.page(ctl::选择夹1), 3);
    EXPECT_FALSE(form.visible(ctl::图形按钮5));
    tabClicked(form, 2);
    EXPECT_EQ(form.width(ctl::选择夹1), 584);
}

TEST(PagesTest, PagesOutOfRangeChangeNothing) {
    FormModel form;
    showPage(form, 2);
    for (int bad : {-1, 6}) {
        showPage(form, bad);
        tabClicked(form, bad);
        EXPECT_EQ(form.page(ctl::选择夹1), 2);
        EXPECT_EQ(form.width(ctl::选择夹1), 584);
        EXPECT_EQ(pageCaption(bad), "");
        EXPECT_FALSE(buttonOfPage(bad).has_value());
    }
    EXPECT_FALSE(pageOfButton(ctl::图形按钮7).has_value());
}

}  // namespace
}  // namespace velmora::form
