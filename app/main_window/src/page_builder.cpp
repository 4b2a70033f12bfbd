#include "page_builder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <unordered_map>

#include "flow_layout.h"
#include "list_view.h"
#include "text.h"

namespace velmora::main_window {

using form::ControlInfo;
using form::ControlKind;

namespace {

constexpr int kWideLayout = 900;  // from this width on, group boxes stand side by side as columns
constexpr int kTwoFieldsPerRow = 400;
constexpr int kPictureSide = 150;
constexpr int kCompactEdit = 64;

// A caption like "价格：     到       元" frames one or more edit boxes: the
// runs of blanks mark where the boxes go.
QStringList captionParts(std::string_view caption) {
    QStringList parts;
    for (const QString& part : toView(caption).split(QStringLiteral("  "), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty())
            parts.push_back(part.trimmed());
    }
    return parts;
}

bool isField(const ControlInfo& c) {
    return (c.kind == ControlKind::Edit && !c.has(form::kMultiline)) ||
           c.kind == ControlKind::Combo || c.kind == ControlKind::Date;
}

// Edit boxes holding a number are drawn narrow.
bool isNumeric(std::string_view text) {
    if (text.empty())
        return false;
    for (char ch : text) {
        if ((ch < '0' || ch > '9') && ch != '.')
            return false;
    }
    return true;
}

template <typename W>
W* named(W* widget, const ControlInfo& c) {
    widget->setObjectName(toView(c.name));
    return widget;
}

// Multi-line boxes ask for no more than their minimum: the room left on a
// page is shared out by stretch, not by Qt's generous default size.
class TextBox final : public QPlainTextEdit {
  public:
    QSize sizeHint() const override { return {200, minimumHeight()}; }
};

QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QString purposeOf(const ControlInfo& control) {
    const QString name = toView(control.name);
    const qsizetype first = name.indexOf(QLatin1Char('_'));
    if (first < 0)
        return name;
    const qsizetype second = name.indexOf(QLatin1Char('_'), first + 1);
    return name.mid(first + 1, second < 0 ? -1 : second - first - 1);
}

QString labelText(const ControlInfo& control, const QString& caption) {
    const QString name = toView(control.caption);
    if (name.endsWith(QChar(0xFF1A)) && !caption.startsWith(name))
        return name + caption;
    return caption;
}

PageBuilder::PageBuilder(ControlViews& views, form::FormModel& model,
                         const form::EventRouter& router, QWidget* window)
    : views_(views), model_(model), router_(router), window_(window) {}

void PageBuilder::build(int page, int width, QWidget* host, form::WindowId window) {
    children_.clear();
    std::unordered_map<std::string_view, Key> containers;
    std::vector<const ControlInfo*> scope;
    for (const ControlInfo& c : form::allControls()) {
        if (c.window != window || c.page != page || c.id == ctl::选择夹1 ||
            c.kind == ControlKind::Timer || c.kind == ControlKind::PictureButton)
            continue;
        scope.push_back(&c);
        if (c.kind == ControlKind::GroupBox)
            containers[c.caption.empty() ? c.name : c.caption] = Key{&c, -1};
        if (c.kind == ControlKind::Tab) {
            std::string_view rest = c.caption;
            for (int i = 0;; ++i) {
                const std::size_t bar = rest.find('|');
                containers[rest.substr(0, bar)] = Key{&c, i};
                if (bar == std::string_view::npos)
                    break;
                rest.remove_prefix(bar + 1);
            }
        }
    }
    // A radio button names its radio group, not its box: it sits where the
    // control before it sits.
    Key previousKey;
    const ControlInfo* previous = nullptr;
    for (const ControlInfo* c : scope) {
        Key key;
        if (const auto it = containers.find(c->group);
            !c->group.empty() && it != containers.end() && it->second.owner != c) {
            key = it->second;
        } else if (c->kind == ControlKind::Radio && previous != nullptr) {
            key = previous->kind == ControlKind::GroupBox ? Key{previous, -1} : previousKey;
        }
        children_[key].push_back(c);
        previous = c;
        previousKey = key;
    }

    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    const std::vector<Block> blocks = blocksOf(Key{});
    if (width >= kWideLayout)
        arrangeColumns(layout, blocks, width - 16);
    else
        arrangeRows(layout, blocks, width - 16, Key{});
}

std::vector<PageBuilder::Block> PageBuilder::blocksOf(const Key& key) const {
    std::vector<Block> blocks;
    const auto it = children_.find(key);
    if (it == children_.end())
        return blocks;
    for (const ControlInfo* c : it->second) {
        BlockType type = BlockType::Small;
        switch (c->kind) {
            case ControlKind::GroupBox:
                type = BlockType::Box;
                break;
            case ControlKind::Tab:
                type = BlockType::Tab;
                break;
            case ControlKind::List:
            case ControlKind::Browser:
                type = BlockType::Fill;
                break;
            case ControlKind::Picture:
                type = BlockType::Picture;
                break;
            case ControlKind::Edit:
                if (c->has(form::kMultiline))
                    type = BlockType::Multiline;
                break;
            default:
                break;
        }
        blocks.push_back({type, c});
    }
    return blocks;
}

bool PageBuilder::fills(const Key& key) const {
    for (const Block& b : blocksOf(key)) {
        if (b.type == BlockType::Fill || b.type == BlockType::Multiline)
            return true;
    }
    return false;
}

int PageBuilder::weight(const Key& key) const {
    const auto it = children_.find(key);
    return it == children_.end() ? 1 : std::max<int>(1, static_cast<int>(it->second.size()));
}

void PageBuilder::arrangeColumns(QVBoxLayout* layout, const std::vector<Block>& blocks, int width) {
    std::vector<Block> loose;
    std::vector<const ControlInfo*> boxes;
    for (const Block& b : blocks) {
        if (b.type == BlockType::Box)
            boxes.push_back(b.control);
        else
            loose.push_back(b);
    }
    const int columns = static_cast<int>(boxes.size()) + (loose.empty() ? 0 : 1);
    const int columnWidth = width / std::max(1, columns);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (!loose.empty()) {
        auto* column = new QVBoxLayout;
        arrangeRows(column, loose, columnWidth, Key{});
        row->addLayout(column, 1);
    }
    for (const ControlInfo* box : boxes)
        row->addWidget(makeBox(*box, columnWidth), 1);
    layout->addLayout(row, 1);
}

void PageBuilder::arrangeRows(QVBoxLayout* layout, const std::vector<Block>& blocks, int width,
                              const Key& key) {
    bool filled = false;
    const std::size_t n = blocks.size();
    auto runOf = [&](std::size_t from, BlockType type) {
        std::size_t to = from;
        while (to < n && blocks[to].type == type)
            ++to;
        return to;
    };
    auto smallControls = [&](std::size_t from, std::size_t to) {
        std::vector<const ControlInfo*> run;
        for (std::size_t k = from; k < to; ++k)
            run.push_back(blocks[k].control);
        return run;
    };
    bool soleField = false;
    if (key.owner != nullptr && key.owner->kind == ControlKind::GroupBox &&
        !key.owner->caption.empty()) {
        int fields = 0;
        for (const Block& b : blocks)
            fields += isField(*b.control) ? 1 : 0;
        soleField = fields == 1;
    }

    for (std::size_t i = 0; i < n;) {
        const Block& b = blocks[i];
        switch (b.type) {
            case BlockType::Box: {
                const std::size_t end = runOf(i, BlockType::Box);
                int total = 0;
                for (std::size_t k = i; k < end; ++k)
                    total += weight(Key{blocks[k].control, -1});
                auto* row = new QHBoxLayout;
                row->setSpacing(8);
                bool rowFills = false;
                for (std::size_t k = i; k < end; ++k) {
                    const Key box{blocks[k].control, -1};
                    const int share = weight(box);
                    row->addWidget(makeBox(*blocks[k].control, width * share / total), share);
                    rowFills = rowFills || fills(box);
                }
                layout->addLayout(row, rowFills ? 1 : 0);
                filled = filled || rowFills;
                i = end;
                break;
            }
            case BlockType::Tab:
                layout->addWidget(makeTab(*b.control, width));
                ++i;
                break;
            case BlockType::Fill:
                layout->addWidget(makeFill(*b.control), 1);
                filled = true;
                ++i;
                break;
            case BlockType::Multiline: {
                const std::size_t end = runOf(i, BlockType::Multiline);
                if (end == i + 1) {
                    // Alone it goes in directly, so that while hidden it takes no room.
                    layout->addWidget(makeMultiline(*b.control), 1);
                } else {
                    auto* row = new QHBoxLayout;
                    row->setSpacing(8);
                    for (std::size_t k = i; k < end; ++k)
                        row->addWidget(makeMultiline(*blocks[k].control), 1);
                    layout->addLayout(row, 1);
                }
                filled = true;
                i = end;
                break;
            }
            case BlockType::Picture: {
                // The picture with its buttons on the left; what belongs to
                // the picture (up to the next list or box) on its right.
                auto* side = new QHBoxLayout;
                side->setSpacing(10);
                auto* left = new QVBoxLayout;
                left->addWidget(makePicture(*b.control));
                ++i;
                if (i < n && blocks[i].type == BlockType::Small) {
                    const std::size_t end = runOf(i, BlockType::Small);
                    left->addLayout(makeRun(smallControls(i, end), kPictureSide, false));
                    i = end;
                }
                left->addStretch(1);
                std::vector<Block> beside;
                while (i < n && blocks[i].type != BlockType::Fill &&
                       blocks[i].type != BlockType::Box)
                    beside.push_back(blocks[i++]);
                auto* right = new QVBoxLayout;
                arrangeRows(right, beside, width - kPictureSide - 10, key);
                side->addLayout(left);
                side->addLayout(right, 1);
                layout->addLayout(side);
                break;
            }
            case BlockType::Small: {
                const std::size_t end = runOf(i, BlockType::Small);
                layout->addLayout(makeRun(smallControls(i, end), width, soleField));
                i = end;
                break;
            }
        }
    }
    if (!filled)
        layout->addStretch(1);
}

QWidget* PageBuilder::makeBox(const ControlInfo& box, int width) {
    auto* group = named(new QGroupBox(toView(box.caption)), box);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(8, 6, 8, 8);
    inner->setSpacing(6);
    arrangeRows(inner, blocksOf(Key{&box, -1}), width - 18, Key{&box, -1});
    views_[box.id].widget = views_[box.id].outer = group;
    return group;
}

QWidget* PageBuilder::makeTab(const ControlInfo& tab, int width) {
    auto* tabs = named(new QTabWidget, tab);
    const QStringList pages = toView(tab.caption).split(QLatin1Char('|'));
    for (int i = 0; i < pages.size(); ++i) {
        auto* page = new QWidget;
        auto* inner = new QVBoxLayout(page);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(6);
        arrangeRows(inner, blocksOf(Key{&tab, i}), width - 18, Key{&tab, i});
        tabs->addTab(page, pages[i]);
    }
    views_[tab.id].widget = views_[tab.id].outer = tabs;
    return tabs;
}

QWidget* PageBuilder::makeFill(const ControlInfo& control) {
    ControlView& v = views_[control.id];
    if (control.kind == ControlKind::List) {
        v.list = new ListBinding(control, model_.list(control.id), router_, window_);
        v.widget = v.outer = v.list->view();
        return v.widget;
    }
    // The window puts the browser in once the model gives the box an address.
    auto* frame = named(new QFrame, control);
    frame->setFrameShape(QFrame::StyledPanel);
    v.widget = v.outer = frame;
    return frame;
}

QWidget* PageBuilder::makeMultiline(const ControlInfo& control) {
    ControlView& v = views_[control.id];
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    QPlainTextEdit* edit = named(new TextBox, control);
    edit->setReadOnly(control.has(form::kReadOnly));
    edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * 5 + 10);
    const QString caption = toView(control.caption);
    // A caption pointing up is a hint that goes under the box.
    const bool hint = caption.startsWith(QChar(0x2191));
    if (!caption.isEmpty() && !hint) {
        v.label = plainLabel(caption);
        column->addWidget(v.label);
    }
    if (caption.isEmpty())
        edit->setPlaceholderText(purposeOf(control));
    column->addWidget(edit, 1);
    if (hint) {
        v.label = plainLabel(caption);
        v.label->setObjectName(QStringLiteral("hint"));
        column->addWidget(v.label);
    }
    v.widget = edit;
    v.outer = box;
    return box;
}

QWidget* PageBuilder::makePicture(const ControlInfo& control) {
    auto* picture = named(new QLabel, control);
    picture->setFixedSize(kPictureSide, kPictureSide);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
    views_[control.id].widget = views_[control.id].outer = picture;
    return picture;
}

QLayout* PageBuilder::makeRun(const std::vector<const ControlInfo*>& all, int width,
                              bool soleField) {
    // A button whose caption spans lines is drawn tall and stands beside the run.
    std::vector<const ControlInfo*> run;
    std::vector<const ControlInfo*> tall;
    for (const ControlInfo* c : all) {
        const bool isTall =
            c->kind == ControlKind::Button && c->caption.find('\n') != std::string_view::npos;
        (isTall ? tall : run).push_back(c);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    if (!tall.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* rest = makeRun(run, width - 70, soleField);
        row->addLayout(rest, 1);
        for (const ControlInfo* c : tall)
            row->addWidget(makeChip(*c), 0, Qt::AlignTop);
        column->addLayout(row);
        return column;
    }
    const std::size_t n = run.size();
    for (std::size_t i = 0; i < n;) {
        if (!isField(*run[i])) {
            // A radio group reads as one choice: it gets lines of its own.
            const bool radios = run[i]->kind == ControlKind::Radio;
            auto* flow = new FlowLayout;
            for (; i < n && !isField(*run[i]) && (run[i]->kind == ControlKind::Radio) == radios;
                 ++i) {
                QWidget* chip = makeChip(*run[i]);
                // A label that points right ("…请先点此处→") and what it points at
                // are read together: they never part at a line break.
                if (run[i]->kind == ControlKind::Label && run[i]->caption.ends_with("→") &&
                    i + 1 < n && run[i + 1]->kind == ControlKind::Label) {
                    auto* pair = new QWidget;
                    auto* line = new QHBoxLayout(pair);
                    line->setContentsMargins(0, 0, 0, 0);
                    line->setSpacing(2);
                    line->addWidget(chip);
                    line->addWidget(makeChip(*run[++i]));
                    chip = pair;
                }
                flow->addWidget(chip);
            }
            column->addLayout(flow);
            continue;
        }
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(6);
        const int pairs = width >= kTwoFieldsPerRow ? 2 : 1;
        int row = 0;
        int col = 0;
        while (i < n && isField(*run[i])) {
            const ControlInfo& first = *run[i];
            const QStringList parts = captionParts(first.caption);
            // Edit boxes sharing one framing caption go in one row.
            std::vector<const ControlInfo*> group{&first};
            while (parts.size() >= 3 && i + group.size() < n &&
                   static_cast<qsizetype>(group.size()) < parts.size() - 1 &&
                   run[i + group.size()]->caption == first.caption)
                group.push_back(run[i + group.size()]);
            i += group.size();

            QWidget* field = nullptr;
            bool compact = true;
            bool textBox = false;
            std::vector<QWidget*> editors;
            for (const ControlInfo* c : group) {
                QWidget* editor = nullptr;
                if (c->kind == ControlKind::Combo) {
                    auto* combo = named(new QComboBox, *c);
                    combo->setMinimumWidth(110);
                    editor = combo;
                    compact = false;
                } else if (c->kind == ControlKind::Date) {
                    auto* time = named(new QTimeEdit, *c);
                    time->setDisplayFormat(QStringLiteral("HH:mm"));
                    editor = time;
                } else {
                    auto* edit = named(new QLineEdit, *c);
                    if (c->has(form::kPassword))
                        edit->setEchoMode(QLineEdit::Password);
                    edit->setReadOnly(c->has(form::kReadOnly));
                    if (isNumeric(c->defaultValue)) {
                        edit->setFixedWidth(kCompactEdit);
                    } else {
                        compact = false;
                        textBox = true;
                    }
                    editor = edit;
                }
                views_[c->id].widget = views_[c->id].outer = editor;
                editors.push_back(editor);
            }
            if (editors.size() == 1 && parts.size() <= 1) {
                field = editors.front();
            } else {
                field = new QWidget;
                auto* line = new QHBoxLayout(field);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(6);
                for (std::size_t k = 0; k < editors.size(); ++k) {
                    line->addWidget(editors[k]);
                    if (static_cast<qsizetype>(k + 1) < parts.size())
                        line->addWidget(plainLabel(parts[static_cast<qsizetype>(k + 1)]));
                }
                if (compact)
                    line->addStretch(1);
            }

            QString caption = parts.isEmpty() ? QString() : parts.front();
            if (caption.isEmpty() && !soleField)
                caption = purposeOf(first) + QChar(0xFF1A);
            // Text boxes take the rest of the row, framed pairs of boxes a row of their own.
            const bool wide = pairs > 1 && (soleField || group.size() > 1 || textBox);
            if (group.size() > 1 && col > 0) {
                ++row;
                col = 0;
            }
            const int span = wide ? (pairs - col) * 2 : 2;
            if (caption.isEmpty()) {
                grid->addWidget(field, row, col * 2, 1, span);
            } else {
                QLabel* label = plainLabel(caption);
                views_[first.id].label = label;
                grid->addWidget(label, row, col * 2);
                grid->addWidget(field, row, col * 2 + 1, 1, span - 1,
                                compact ? Qt::AlignLeft : Qt::Alignment());
            }
            col = wide ? pairs : col + 1;
            if (col == pairs) {
                ++row;
                col = 0;
            }
        }
        for (int p = 0; p < pairs; ++p)
            grid->setColumnStretch(p * 2 + 1, 1);
        column->addLayout(grid);
    }
    return column;
}

QWidget* PageBuilder::makeChip(const ControlInfo& control) {
    ControlView& v = views_[control.id];
    const QString caption = toView(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::Check:
            widget = new QCheckBox(caption.isEmpty() ? purposeOf(control) : caption);
            break;
        case ControlKind::Radio: {
            auto* radio = new QRadioButton(caption);
            v.radioGroup = radioGroup(control);
            v.radioGroup->addButton(radio);
            widget = radio;
            break;
        }
        case ControlKind::Button:
            widget = new QPushButton(caption);
            break;
        case ControlKind::Label: {
            QLabel* label = plainLabel(labelText(control, caption));
            // Links are labels by kind; their name says what they are.
            if (control.name.starts_with("超级链接框")) {
                label->setProperty("link", true);
                label->setCursor(Qt::PointingHandCursor);
            }
            widget = label;
            break;
        }
        case ControlKind::Progress:
            widget = new QProgressBar;
            break;
        default:
            widget = new QWidget;
            break;
    }
    named(widget, control);
    v.widget = v.outer = widget;
    return widget;
}

QButtonGroup* PageBuilder::radioGroup(const ControlInfo& radio) {
    QButtonGroup*& group = radioGroups_[radio.group];
    if (group == nullptr) {
        group = new QButtonGroup(window_);
        group->setExclusive(true);
    }
    return group;
}

}  // namespace velmora::main_window
