#pragma once

// Builds the widgets of the main window's pages from the control registry.
// Each control lands in its page and group box (or nested tab page) as the
// registry says; inside a container the controls keep registry order and
// are arranged by kind: labelled edit boxes and combo boxes in form grids,
// check boxes, radio buttons, buttons and labels in flowing rows, list views
// and multi-line edit boxes taking the room that is left.

#include <QString>
#include <array>
#include <map>
#include <vector>

#include "control_view.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"

class QButtonGroup;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace velmora::main_window {

using ControlViews = std::array<ControlView, velmora::ctl::kControlCount>;

class PageBuilder {
  public:
    PageBuilder(ControlViews& views, form::FormModel& model, const form::EventRouter& router,
                QWidget* window);

    // Fills `host` with the controls of a page of 选择夹1, or with the
    // right-hand column for page -1. `width` is the room the host will have.
    // For a small window, page is -1 and `window` names it.
    void build(int page, int width, QWidget* host, form::WindowId window = form::WindowId::Main);

  private:
    // A container: the page itself, a group box or one page of a nested tab control.
    struct Key {
        const form::ControlInfo* owner = nullptr;
        int tabPage = -1;
        auto operator<=>(const Key&) const = default;
    };
    enum class BlockType { Box, Tab, Fill, Multiline, Picture, Small };
    struct Block {
        BlockType type;
        const form::ControlInfo* control;
    };

    std::vector<Block> blocksOf(const Key& key) const;
    void arrangeRows(QVBoxLayout* layout, const std::vector<Block>& blocks, int width,
                     const Key& key);
    void arrangeColumns(QVBoxLayout* layout, const std::vector<Block>& blocks, int width);
    QWidget* makeBox(const form::ControlInfo& box, int width);
    QWidget* makeTab(const form::ControlInfo& tab, int width);
    QWidget* makeFill(const form::ControlInfo& control);
    QWidget* makeMultiline(const form::ControlInfo& control);
    QWidget* makePicture(const form::ControlInfo& control);
    QLayout* makeRun(const std::vector<const form::ControlInfo*>& run, int width, bool soleField);
    QWidget* makeChip(const form::ControlInfo& control);
    QButtonGroup* radioGroup(const form::ControlInfo& radio);
    bool fills(const Key& key) const;  // holds a list view or a multi-line edit box
    int weight(const Key& key) const;

    ControlViews& views_;
    form::FormModel& model_;
    const form::EventRouter& router_;
    QWidget* window_;
    std::map<Key, std::vector<const form::ControlInfo*>> children_;
    std::map<std::string_view, QButtonGroup*> radioGroups_;
};

}  // namespace velmora::main_window
