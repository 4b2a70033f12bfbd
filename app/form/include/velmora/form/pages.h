#pragma once

// The six pages of the main window's tab control 选择夹1 and the picture
// buttons that switch between them. The tab bar itself is not shown: each
// page has a navigation picture button captioned like the page, and the
// button of the page on show is hidden so the strip behind it shows the
// selected state.

#include <optional>
#include <span>
#include <string_view>

#include "velmora/form/form_model.h"

namespace velmora::form {

inline constexpr int kPageCount = 6;
inline constexpr int kWidePageWidth = 1034;   // page 0 covers the whole work area
inline constexpr int kNarrowPageWidth = 584;  // the others leave the right-hand column

// The width of 选择夹1 while `page` is on show.
int pageWidth(int page);

// The caption of a page, from the tab control's captions; empty when out of range.
std::string_view pageCaption(int page);

// The navigation picture buttons in strip order, left to right.
std::span<const ControlId> navigationButtons();

// The page a navigation button shows (the page captioned like the button).
std::optional<int> pageOfButton(ControlId button);
std::optional<ControlId> buttonOfPage(int page);

// Shows a page as a click on its picture button does: the tab control's
// width for the page, every navigation button visible but the page's own,
// then the page selected. Pages out of range are ignored.
void showPage(FormModel& form, int page);

// A click on a page tab of 选择夹1: the tab control selects the page itself;
// only the width follows the page.
void tabClicked(FormModel& form, int page);

}  // namespace velmora::form
