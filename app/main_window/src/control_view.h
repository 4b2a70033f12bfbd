#pragma once

// The widgets that show one control of the registry.

#include <QPointer>
#include <QString>

#include "velmora/form/registry.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QTimer;
class QWidget;

namespace velmora::main_window {

class ListBinding;

struct ControlView {
    QWidget* widget = nullptr;  // the control itself; its objectName is the control's name
    QWidget* outer = nullptr;   // shown and hidden with the control (the control with its labels)
    QLabel* label = nullptr;    // the caption shown beside an edit box or combo box
    QTimer* timer = nullptr;
    ListBinding* list = nullptr;
    QButtonGroup* radioGroup = nullptr;
};

// What a control without a caption is called on screen: its purpose, the part
// of its name after the kind ("编辑框_单条间隔" → "单条间隔", "选择框_全选_采集" → "全选").
QString purposeOf(const form::ControlInfo& control);

// The text a label shows. A label captioned "name：" in the registry is a
// value label: it keeps that name in front of the value it is given.
QString labelText(const form::ControlInfo& control, const QString& caption);

}  // namespace velmora::main_window
