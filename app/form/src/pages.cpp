#include "velmora/form/pages.h"

#include <array>

namespace velmora::form {
namespace {

constexpr std::array<ControlId, kPageCount> kNavigation = {
    ctl::图形按钮1, ctl::图形按钮2, ctl::图形按钮3, ctl::图形按钮4, ctl::图形按钮5, ctl::图形按钮6,
};

bool inRange(int page) {
    return page >= 0 && page < kPageCount;
}

}  // namespace

int pageWidth(int page) {
    return page == 0 ? kWidePageWidth : kNarrowPageWidth;
}

std::string_view pageCaption(int page) {
    if (!inRange(page))
        return {};
    std::string_view captions = info(ctl::选择夹1).caption;
    for (int i = 0; i < page; ++i) {
        const std::size_t bar = captions.find('|');
        if (bar == std::string_view::npos)
            return {};
        captions.remove_prefix(bar + 1);
    }
    return captions.substr(0, captions.find('|'));
}

std::span<const ControlId> navigationButtons() {
    return kNavigation;
}

std::optional<int> pageOfButton(ControlId button) {
    const std::string_view caption = info(button).caption;
    for (int page = 0; page < kPageCount; ++page) {
        if (pageCaption(page) == caption)
            return page;
    }
    return std::nullopt;
}

std::optional<ControlId> buttonOfPage(int page) {
    for (ControlId button : kNavigation) {
        if (pageOfButton(button) == page)
            return button;
    }
    return std::nullopt;
}

void showPage(FormModel& form, int page) {
    if (!inRange(page))
        return;
    form.setWidth(ctl::选择夹1, pageWidth(page));
    for (ControlId button : kNavigation)
        form.setVisible(button, pageOfButton(button) != page);
    form.setPage(ctl::选择夹1, page);
}

void tabClicked(FormModel& form, int page) {
    if (!inRange(page))
        return;
    form.setWidth(ctl::选择夹1, pageWidth(page));
}

}  // namespace velmora::form
