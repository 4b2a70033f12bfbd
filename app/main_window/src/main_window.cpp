#include "velmora/main_window/main_window.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "list_view.h"
#include "nav_strip.h"
#include "page_builder.h"
#include "text.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/qt_dialogs.h"
#include "velmora/platform/web_engine_setup.h"

// The library's compiled-in pictures (resources/main_window.qrc): in a static
// library they are registered only when something calls for it.
static void registerWindowImages() {
    Q_INIT_RESOURCE(main_window);
}

namespace velmora::main_window {

using form::ControlChange;
using form::ControlId;
using form::ControlInfo;
using form::ControlKind;
using form::ListChange;
using form::Property;

namespace {

constexpr int kWindowWidth = 1045;
constexpr int kWindowHeight = 710;
constexpr int kStripHeight = 46;
constexpr int kMargin = 5;
constexpr int kWorkTop = kStripHeight + 4;
constexpr int kWorkHeight = kWindowHeight - kWorkTop - kMargin;
constexpr int kSideLeft = kMargin + form::kNarrowPageWidth + 6;
constexpr int kSideWidth = kWindowWidth - kSideLeft - kMargin;

// A progress bar's model text is "done/total"; anything else shows it idle.
void applyProgress(QProgressBar& bar, const std::string& text) {
    const std::size_t slash = text.find('/');
    bool doneOk = false;
    bool totalOk = false;
    const int done = slash == std::string::npos
                         ? 0
                         : QString::fromStdString(text.substr(0, slash)).toInt(&doneOk);
    const int total = slash == std::string::npos
                          ? 0
                          : QString::fromStdString(text.substr(slash + 1)).toInt(&totalOk);
    if (!doneOk || !totalOk || total <= 0) {
        bar.setRange(0, 1);
        bar.setValue(0);
        return;
    }
    bar.setRange(0, total);
    bar.setValue(std::clamp(done, 0, total));
}

// Ctrl+A selects the whole text of these boxes; the WeChat template reacts
// when the key goes up, the others when it goes down.
struct SelectAllRule {
    ControlId id;
    bool onRelease;
};
constexpr SelectAllRule kSelectAll[] = {
    {ctl::编辑框_单品信息, false},     {ctl::编辑框_微信模板转化, false},
    {ctl::编辑框_QQ群模板转化, false}, {ctl::编辑框_文案, false},
    {ctl::编辑框_QQ群模板, false},     {ctl::编辑框_微信模板, true},
};

const char* const kStyle = R"(
QWidget#mainWindow { background: #e9eef5; }
QTabWidget#选择夹1::pane { border: 1px solid #c9d4e2; background: #f4f7fb; top: 0px; }
QWidget#sideColumn { background: #f4f7fb; border: 1px solid #c9d4e2; }
QGroupBox { background: #ffffff; border: 1px solid #d3dce8; border-radius: 4px;
            margin-top: 9px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px;
                   color: #1f5f9e; font-weight: bold; }
QPushButton { background: #ffffff; border: 1px solid #aebdd1; border-radius: 3px;
              padding: 3px 10px; min-height: 18px; }
QPushButton:hover { background: #eaf2fb; border-color: #5b8fc7; }
QPushButton:pressed { background: #d6e6f7; }
QPushButton:disabled { color: #9aa5b4; background: #f3f5f8; }
QLineEdit, QComboBox, QTimeEdit { background: #ffffff; border: 1px solid #b9c6d6;
              border-radius: 2px; padding: 2px 4px; min-height: 18px; }
QLineEdit:disabled { background: #f0f2f5; color: #8a94a3; }
QTimeEdit { padding-right: 18px; }
QTimeEdit::up-button, QTimeEdit::down-button { subcontrol-origin: padding; width: 16px;
              background: #eef3f9; border-left: 1px solid #d3dce8; }
QTimeEdit::up-button { subcontrol-position: top right; }
QTimeEdit::down-button { subcontrol-position: bottom right; }
QTimeEdit::up-button:hover, QTimeEdit::down-button:hover { background: #dce9f7; }
QTimeEdit::up-arrow { image: url(:/velmora/arrow-up.png); width: 9px; height: 5px; }
QTimeEdit::down-arrow { image: url(:/velmora/arrow-down.png); width: 9px; height: 5px; }
QPlainTextEdit, QTableView { background: #ffffff; border: 1px solid #b9c6d6; }
QTableView { alternate-background-color: #f6f9fc; selection-background-color: #cfe2f6;
             selection-color: #10253d; }
QHeaderView::section { background: #eef3f9; border: none; border-right: 1px solid #d3dce8;
                       border-bottom: 1px solid #d3dce8; padding: 3px 4px; }
QLabel[link="true"] { color: #1a5fb4; text-decoration: underline; }
QLabel#hint { color: #7a8699; }
QLabel#图片框1 { background: #ffffff; }
QTabWidget#选择夹_登录::pane { border: 1px solid #d3dce8; background: #ffffff; }
#navStrip QPushButton { background: transparent; border: none; color: #ffffff;
                        font-size: 14px; padding: 0 8px; }
#navStrip QPushButton:hover { background: rgba(255, 255, 255, 40); border-radius: 5px; }
)";

enum class Glyph { Help, Minimise, Close };

// White line glyphs for the window's own buttons on the dark strip.
QIcon glyphIcon(Glyph glyph) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    switch (glyph) {
        case Glyph::Help: {
            p.drawEllipse(QRectF(6, 6, 20, 20));
            QFont font = p.font();
            font.setPixelSize(15);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(6, 6, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case Glyph::Minimise:
            p.drawLine(QPointF(9, 20), QPointF(23, 20));
            break;
        case Glyph::Close:
            p.drawLine(QPointF(10, 10), QPointF(22, 22));
            p.drawLine(QPointF(22, 10), QPointF(10, 22));
            break;
    }
    return QIcon(pixmap);
}

// Time pickers hold their time in the model as "HH:mm:ss".
const QString kModelTimeFormat = QStringLiteral("HH:mm:ss");

struct ListEvent {
    ControlId list;
    ListChange change;
};
using Queued = std::variant<ControlChange, ListEvent>;

}  // namespace

struct MainWindow::Impl final : form::FormObserver, QObject {
    Impl(MainWindow& w, form::FormModel& m, form::EventRouter& r, bool timers)
        : window(w), model(m), router(r), dialogs(&w), runsTimers(timers) {}

    MainWindow& window;
    form::FormModel& model;
    form::EventRouter& router;
    QtDialogs dialogs;
    // False when the program's core drives the form's timers without a window.
    bool runsTimers = true;
    ControlViews views{};
    NavStrip* strip = nullptr;
    QTabWidget* pages = nullptr;
    QWidget* side = nullptr;
    std::map<form::WindowId, QDialog*> smallWindows;
    int tabWidth = 0;  // 0 until the model sets one
    bool applying = false;
    std::unordered_map<QObject*, ControlId> labels;
    std::unordered_map<QObject*, bool> selectAll;  // box → reacts on key release
    std::unordered_map<QObject*, ControlId> focusReports;

    std::mutex mutex;
    std::vector<Queued> queue;
    bool posted = false;

    void build();
    void buildStrip();
    void buildSmallWindow(PageBuilder& builder, form::WindowId id, const char* title, int width,
                          int height);
    void showWindow(form::WindowId id);
    void connectControls();
    void layoutWorkArea();
    void applySnapshot(const form::FormModel::Snapshot& snapshot);
    void applyControl(const ControlChange& change);
    void append(ControlId id, const QString& text);
    // An embedded browser box shows its text as an address; the browser is
    // made the first time there is one, so a box without an address costs
    // nothing.
    void showAddress(QWidget* box, const QString& address);
    void drain();
    bool eventFilter(QObject* object, QEvent* event) override;
    void reportSelection(ControlId id, QPlainTextEdit* box);

    void controlChanged(const ControlChange& change) override { enqueue(change); }
    void listChanged(ControlId list, const ListChange& change) override {
        enqueue(ListEvent{list, change});
    }

    // Called under the model's lock, from any thread: queue and return.
    template <typename T>
    void enqueue(T&& item) {
        std::lock_guard lock(mutex);
        queue.emplace_back(std::forward<T>(item));
        if (!posted) {
            posted = true;
            QMetaObject::invokeMethod(
                &window, [this] { drain(); }, Qt::QueuedConnection);
        }
    }
};

void MainWindow::Impl::build() {
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setWindowTitle(QStringLiteral("Velmora助手"));
    window.setFixedSize(kWindowWidth, kWindowHeight);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(12);
    window.setFont(font);
    registerWindowImages();
    window.setStyleSheet(QString::fromUtf8(kStyle));

    buildStrip();

    side = new QWidget(&window);
    side->setObjectName(QStringLiteral("sideColumn"));
    side->setAttribute(Qt::WA_StyledBackground);
    side->setGeometry(kSideLeft, kWorkTop, kSideWidth, kWorkHeight);
    PageBuilder builder(views, model, router, &window);
    builder.build(-1, kSideWidth, side);

    pages = new QTabWidget(&window);
    pages->setObjectName(QString::fromUtf8(form::info(ctl::选择夹1).name));
    buildSmallWindow(builder, form::WindowId::Schedule, "定时设置", 320, 300);
    buildSmallWindow(builder, form::WindowId::Position, "创建推广位", 360, 170);
    buildSmallWindow(builder, form::WindowId::Sender, "添加指定发单员", 260, 110);
    dialogs.setWindowOpener([this](form::WindowId id) { showWindow(id); });
    dialogs.setWindowCloser([this](form::WindowId id) {
        const auto found = smallWindows.find(id);
        if (found != smallWindows.end())
            found->second->accept();
    });
    pages->tabBar()->hide();
    for (int page = 0; page < form::kPageCount; ++page) {
        auto* host = new QWidget;
        builder.build(page, form::pageWidth(page), host);
        pages->addTab(host, toView(form::pageCaption(page)));
    }
    views[ctl::选择夹1].widget = views[ctl::选择夹1].outer = pages;
    layoutWorkArea();

    for (const ControlInfo& c : form::allControls()) {
        if (!runsTimers || c.window != form::WindowId::Main || c.kind != ControlKind::Timer)
            continue;
        auto* timer = new QTimer(&window);
        timer->setObjectName(toView(c.name));
        views[c.id].timer = timer;
    }
}

void MainWindow::Impl::buildSmallWindow(PageBuilder& builder, form::WindowId id, const char* title,
                                        int width, int height) {
    auto* dialog = new QDialog(&window);
    dialog->setObjectName(QString::fromUtf8(title));
    dialog->setWindowTitle(QString::fromUtf8(title));
    dialog->setModal(true);
    dialog->resize(width, height);
    builder.build(-1, width, dialog, id);
    smallWindows[id] = dialog;
}

void MainWindow::Impl::showWindow(form::WindowId id) {
    const auto found = smallWindows.find(id);
    QDialog* dialog = found == smallWindows.end() ? nullptr : found->second;
    if (dialog == nullptr || dialog->isVisible())
        return;
    drain();  // show what the handler has just put into the fields
    dialog->exec();
}

void MainWindow::Impl::buildStrip() {
    strip = new NavStrip(&window);
    strip->setGeometry(0, 0, kWindowWidth, kStripHeight);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(150, 0, 10, 0);
    row->setSpacing(4);
    for (ControlId id : form::navigationButtons()) {
        auto* button = new QPushButton(toView(form::info(id).caption), strip);
        button->setObjectName(toView(form::info(id).name));
        button->setFixedSize(100, kStripHeight - 8);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // A hidden page button keeps its place: the strip draws the selected page there.
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        row->addWidget(button);
        views[id].widget = views[id].outer = button;
    }
    row->addStretch(1);
    // The statistics window's button, a text button beside the window's own.
    {
        auto* button = new QPushButton(toView(form::info(ctl::按钮_数据统计).caption), strip);
        button->setObjectName(toView(form::info(ctl::按钮_数据统计).name));
        button->setFixedSize(84, kStripHeight - 8);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        views[ctl::按钮_数据统计].widget = views[ctl::按钮_数据统计].outer = button;
    }
    struct WindowButton {
        ControlId id;
        Glyph glyph;
        const char* tip;
    };
    const WindowButton windowButtons[] = {
        {ctl::图形按钮8, Glyph::Help, "使用教程"},
        {ctl::图形按钮9, Glyph::Minimise, "最小化"},
        {ctl::图形按钮7, Glyph::Close, "关闭"},
    };
    for (const WindowButton& b : windowButtons) {
        auto* button = new QPushButton(strip);
        button->setObjectName(toView(form::info(b.id).name));
        button->setIcon(glyphIcon(b.glyph));
        button->setIconSize(QSize(22, 22));
        button->setToolTip(QString::fromUtf8(b.tip));
        button->setFixedSize(34, 34);
        button->setFlat(true);
        row->addWidget(button);
        views[b.id].widget = views[b.id].outer = button;
    }
}

void MainWindow::Impl::layoutWorkArea() {
    const int width = tabWidth > 0 ? tabWidth : form::pageWidth(pages->currentIndex());
    pages->setGeometry(kMargin, kWorkTop, width, kWorkHeight);
    pages->raise();
    side->setVisible(kMargin + width <= kSideLeft);
}

void MainWindow::Impl::connectControls() {
    for (const ControlInfo& c : form::allControls()) {
        ControlView& v = views[c.id];
        const ControlId id = c.id;
        if (v.timer != nullptr)
            QObject::connect(v.timer, &QTimer::timeout, &window, [this, id] { router.fire(id); });
        if (v.widget == nullptr)
            continue;
        if (auto* edit = qobject_cast<QLineEdit*>(v.widget)) {
            QObject::connect(edit, &QLineEdit::textEdited, &window, [this, id](const QString& t) {
                model.setText(id, toModel(t));
                router.fire(id);
            });
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(v.widget)) {
            QObject::connect(text, &QPlainTextEdit::textChanged, &window, [this, id, text] {
                if (!applying)
                    model.setText(id, toModel(text->toPlainText()));
            });
        } else if (auto* time = qobject_cast<QTimeEdit*>(v.widget)) {
            QObject::connect(time, &QTimeEdit::timeChanged, &window, [this, id](QTime t) {
                if (!applying)
                    model.setText(id, t.toString(kModelTimeFormat).toStdString());
            });
        } else if (auto* combo = qobject_cast<QComboBox*>(v.widget)) {
            QObject::connect(combo, &QComboBox::activated, &window, [this, id](int index) {
                model.setSelection(id, index);
                router.fire(id);
            });
        } else if (auto* tabs = qobject_cast<QTabWidget*>(v.widget)) {
            QObject::connect(tabs, &QTabWidget::tabBarClicked, &window, [this, id](int index) {
                if (index < 0)
                    return;
                if (id == ctl::选择夹1)
                    form::tabClicked(model, index);
                model.setPage(id, index);
                router.fire(id);
            });
        } else if (auto* button = qobject_cast<QAbstractButton*>(v.widget)) {
            if (c.kind == ControlKind::Check || c.kind == ControlKind::Radio) {
                QObject::connect(button, &QAbstractButton::clicked, &window, [this, id](bool on) {
                    model.setChecked(id, on);
                    router.fire(id);
                });
            } else if (const auto page = form::pageOfButton(id)) {
                QObject::connect(button, &QAbstractButton::clicked, &window,
                                 [this, p = *page] { form::showPage(model, p); });
            } else if (id == ctl::图形按钮7) {
                QObject::connect(button, &QAbstractButton::clicked, &window,
                                 [this] { window.close(); });
            } else if (id == ctl::图形按钮9) {
                QObject::connect(button, &QAbstractButton::clicked, &window,
                                 [this] { window.showMinimized(); });
            } else {
                QObject::connect(button, &QAbstractButton::clicked, &window,
                                 [this, id] { router.fire(id); });
            }
        } else if (c.kind == ControlKind::Label) {
            labels[v.widget] = id;
            v.widget->installEventFilter(this);
        }
    }
    for (const SelectAllRule& rule : kSelectAll) {
        if (QWidget* box = views[rule.id].widget) {
            selectAll[box] = rule.onRelease;
            box->installEventFilter(this);
        }
    }
    // The placeholder labels insert into the template box that last had the
    // focus, in place of its selection: the model learns both.
    for (ControlId id : {ctl::编辑框_微信模板, ctl::编辑框_QQ群模板}) {
        auto* box = qobject_cast<QPlainTextEdit*>(views[id].widget);
        if (box == nullptr)
            continue;
        focusReports[box] = id;
        box->installEventFilter(this);
        QObject::connect(box, &QPlainTextEdit::selectionChanged, &window,
                         [this, id, box] { reportSelection(id, box); });
        QObject::connect(box, &QPlainTextEdit::cursorPositionChanged, &window,
                         [this, id, box] { reportSelection(id, box); });
    }
}

// The model counts in bytes of its own text, whose lines end in CR LF.
void MainWindow::Impl::reportSelection(ControlId id, QPlainTextEdit* box) {
    if (applying)
        return;
    const QTextCursor cursor = box->textCursor();
    const QString text = box->toPlainText();
    auto bytes = [&](int position) { return toModel(text.left(position)).size(); };
    model.setTextSelection(id, bytes(cursor.selectionStart()), bytes(cursor.selectionEnd()));
}

bool MainWindow::Impl::eventFilter(QObject* object, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn) {
        if (const auto box = focusReports.find(object); box != focusReports.end())
            model.noteFocus(box->second);
        return false;
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto rule = selectAll.find(object);
        if (rule == selectAll.end())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_A ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
            return false;
        if ((type == QEvent::KeyRelease) == rule->second) {
            if (auto* text = qobject_cast<QPlainTextEdit*>(object))
                text->selectAll();
            else if (auto* line = qobject_cast<QLineEdit*>(object))
                line->selectAll();
        }
        return true;
    }
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        const auto label = labels.find(object);
        if (label == labels.end())
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (type == QEvent::MouseButtonDblClick)
            router.doubleClick(label->second, form::kNoRow);
        else if (static_cast<QWidget*>(object)->rect().contains(mouse->position().toPoint()))
            router.fire(label->second);
    }
    return false;
}

void MainWindow::Impl::applySnapshot(const form::FormModel::Snapshot& snapshot) {
    for (const ControlInfo& c : form::allControls()) {
        const ControlView& v = views[c.id];
        if (v.widget == nullptr && v.timer == nullptr)
            continue;
        const form::ControlState& s = snapshot.controls[c.id];
        auto text = [&](Property p, const std::string& value) {
            ControlChange change{c.id, p};
            change.text = value;
            applyControl(change);
        };
        auto flag = [&](Property p, bool value) {
            ControlChange change{c.id, p};
            change.flag = value;
            applyControl(change);
        };
        auto number = [&](Property p, int value) {
            ControlChange change{c.id, p};
            change.number = value;
            applyControl(change);
        };
        switch (c.kind) {
            case ControlKind::Edit:
            case ControlKind::Date:
            case ControlKind::Progress:
            case ControlKind::Browser:
                text(Property::Text, s.text);
                break;
            case ControlKind::Check:
            case ControlKind::Radio:
                flag(Property::Checked, s.checked);
                text(Property::Caption, s.caption);
                break;
            case ControlKind::Combo: {
                ControlChange change{c.id, Property::Items};
                change.items = s.items;
                change.number = s.selection;
                applyControl(change);
                break;
            }
            case ControlKind::Timer:
                number(Property::TimerPeriod, s.timerPeriod);
                break;
            case ControlKind::Tab:
                number(Property::Page, s.page);
                number(Property::Width, s.width);
                break;
            case ControlKind::Picture:
                text(Property::Picture, s.picture);
                break;
            case ControlKind::Label: {
                ControlChange change{c.id, Property::Color};
                change.color = s.color;
                applyControl(change);
                text(Property::Caption, s.caption);
                break;
            }
            case ControlKind::Button:
            case ControlKind::PictureButton:
            case ControlKind::GroupBox:
                text(Property::Caption, s.caption);
                break;
            default:
                break;
        }
        if (c.kind != ControlKind::Timer) {
            flag(Property::Enabled, s.enabled);
            flag(Property::Visible, s.visible);
        }
        if (v.list != nullptr)
            v.list->resetRows(snapshot.lists[c.id]);
    }
}

void MainWindow::Impl::append(ControlId id, const QString& text) {
    auto* edit = qobject_cast<QPlainTextEdit*>(views[id].widget);
    if (edit == nullptr)
        return;
    // Appended at the end through a cursor of its own: the marketer's caret
    // and selection stay, and the view follows the end only when it was there.
    QScrollBar* bar = edit->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    applying = true;
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    applying = false;
    if (atEnd)
        bar->setValue(bar->maximum());
}

void MainWindow::Impl::showAddress(QWidget* box, const QString& address) {
    auto* view = box->findChild<QWebEngineView*>();
    if (view == nullptr) {
        if (address.isEmpty())
            return;
        platform::configureWebEngineProfile(*QWebEngineProfile::defaultProfile());
        view = new QWebEngineView(box);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    const QUrl url = address.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl(address);
    if (view->url() != url)
        view->setUrl(url);
}

void MainWindow::Impl::applyControl(const ControlChange& change) {
    const ControlView& v = views[change.id];
    const ControlInfo& info = form::info(change.id);
    QWidget* w = v.widget;
    applying = true;
    switch (change.property) {
        case Property::Text:
            if (auto* line = qobject_cast<QLineEdit*>(w)) {
                const QString text =
                    change.appendedOnly ? line->text() + toView(change.text) : toView(change.text);
                if (line->text() != text) {
                    line->setText(text);
                    line->setCursorPosition(0);  // show the beginning of a long text
                }
            } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
                if (change.appendedOnly) {
                    applying = false;
                    append(change.id, toView(change.text));
                } else if (const QString text = toView(change.text); edit->toPlainText() != text) {
                    edit->setPlainText(text);
                }
            } else if (auto* time = qobject_cast<QTimeEdit*>(w)) {
                // The picker shows hours and minutes and keeps the seconds.
                QTime value = QTime::fromString(toView(change.text), kModelTimeFormat);
                if (!value.isValid())
                    value = QTime::fromString(toView(change.text), QStringLiteral("HH:mm"));
                time->setTime(value.isValid() ? value : QTime(0, 0));
            } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
                applyProgress(*bar, change.text);
            } else if (info.kind == ControlKind::Browser && w != nullptr) {
                showAddress(w, toView(change.text));
            }
            break;
        case Property::Checked:
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                // An exclusive group refuses to clear its checked button.
                const bool exclusive = v.radioGroup != nullptr && v.radioGroup->exclusive();
                if (exclusive && !change.flag)
                    v.radioGroup->setExclusive(false);
                button->setChecked(change.flag);
                if (exclusive && !change.flag)
                    v.radioGroup->setExclusive(true);
            }
            break;
        case Property::Caption: {
            const QString caption = toView(change.text);
            if (auto* label = qobject_cast<QLabel*>(w))
                label->setText(labelText(info, caption));
            else if (auto* box = qobject_cast<QGroupBox*>(w))
                box->setTitle(caption);
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                button->setText(caption.isEmpty() && info.kind == ControlKind::Check
                                    ? purposeOf(info)
                                    : caption);
            if (info.kind == ControlKind::PictureButton)
                strip->update();
            break;
        }
        case Property::Enabled:
            if (w != nullptr)
                w->setEnabled(change.flag);
            if (v.label != nullptr)
                v.label->setEnabled(change.flag);
            break;
        case Property::Visible:
            if (v.outer != nullptr)
                v.outer->setVisible(change.flag);
            if (v.label != nullptr && v.outer != nullptr && !v.outer->isAncestorOf(v.label))
                v.label->setVisible(change.flag);
            if (info.kind == ControlKind::PictureButton)
                strip->update();
            break;
        case Property::Color:
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, QColor::fromRgb(change.color));
                label->setPalette(palette);
            }
            break;
        case Property::Items:
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                combo->clear();
                for (const form::ComboItem& item : change.items)
                    combo->addItem(toView(item.text), QVariant::fromValue(item.value));
                combo->setCurrentIndex(change.number);
            }
            break;
        case Property::Selection:
            if (auto* combo = qobject_cast<QComboBox*>(w))
                combo->setCurrentIndex(change.number);
            break;
        case Property::TimerPeriod:
            if (v.timer != nullptr) {
                if (change.number > 0)
                    v.timer->start(change.number);
                else
                    v.timer->stop();
            }
            break;
        case Property::Page:
            if (auto* tabs = qobject_cast<QTabWidget*>(w);
                tabs != nullptr && change.number >= 0 && change.number < tabs->count())
                tabs->setCurrentIndex(change.number);
            if (change.id == ctl::选择夹1)
                layoutWorkArea();
            break;
        case Property::Width:
            if (change.id == ctl::选择夹1) {
                tabWidth = change.number;
                layoutWorkArea();
            }
            break;
        case Property::Picture:
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QPixmap picture;
                picture.loadFromData(reinterpret_cast<const uchar*>(change.text.data()),
                                     static_cast<uint>(change.text.size()));
                if (picture.isNull())
                    label->clear();
                else
                    label->setPixmap(picture.scaled(label->contentsRect().size(),
                                                    Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
            break;
    }
    applying = false;
}

void MainWindow::Impl::drain() {
    std::vector<Queued> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(queue);
        posted = false;
    }
    // A text set whole makes what came before it for the same box moot:
    // applying only the last keeps the caret where the marketer types.
    std::unordered_map<ControlId, std::size_t> lastSet;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (const auto* c = std::get_if<ControlChange>(&batch[i]);
            c != nullptr && c->property == Property::Text && !c->appendedOnly)
            lastSet[c->id] = i;
    }
    // Appends to one box, and rows appended one after another to one list,
    // are applied together.
    std::unordered_map<ControlId, QString> appends;
    std::unordered_map<ControlId, ListChange> inserts;
    auto flushAppend = [&](ControlId id) {
        if (const auto it = appends.find(id); it != appends.end()) {
            append(id, it->second);
            appends.erase(it);
        }
    };
    auto flushInsert = [&](ControlId id) {
        if (const auto it = inserts.find(id); it != inserts.end()) {
            if (ListBinding* list = views[id].list)
                list->apply(it->second);
            inserts.erase(it);
        }
    };
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (auto* c = std::get_if<ControlChange>(&batch[i])) {
            if (c->property == Property::Text) {
                const auto last = lastSet.find(c->id);
                if (last != lastSet.end() && last->second > i)
                    continue;
                if (c->appendedOnly && qobject_cast<QPlainTextEdit*>(views[c->id].widget)) {
                    appends[c->id] += toView(c->text);
                    continue;
                }
            }
            flushAppend(c->id);
            applyControl(*c);
            continue;
        }
        auto& event = std::get<ListEvent>(batch[i]);
        if (views[event.list].list == nullptr)
            continue;
        ListChange& change = event.change;
        if (change.kind == ListChange::Kind::Inserted) {
            const auto it = inserts.find(event.list);
            if (it != inserts.end() && change.index == it->second.index + it->second.rows.size()) {
                auto& rows = it->second.rows;
                rows.insert(rows.end(), std::make_move_iterator(change.rows.begin()),
                            std::make_move_iterator(change.rows.end()));
                it->second.scrollIntoView = it->second.scrollIntoView || change.scrollIntoView;
                continue;
            }
            flushInsert(event.list);
            inserts.emplace(event.list, std::move(change));
            continue;
        }
        flushInsert(event.list);
        views[event.list].list->apply(change);
    }
    for (auto it = appends.begin(); it != appends.end(); it = appends.erase(it))
        append(it->first, it->second);
    for (auto& [id, change] : inserts)
        views[id].list->apply(change);
}

MainWindow::MainWindow(form::FormModel& model, form::EventRouter& router, QWidget* parent,
                       bool runsTimers)
    : QWidget(parent), impl_(std::make_unique<Impl>(*this, model, router, runsTimers)) {
    impl_->build();
    impl_->connectControls();
    form::FormModel::Snapshot snapshot;
    model.subscribe(impl_.get(), [&](const form::FormModel::Snapshot& s) { snapshot = s; });
    impl_->applySnapshot(snapshot);
}

MainWindow::~MainWindow() {
    impl_->model.unsubscribe(impl_.get());
}

form::FormModel& MainWindow::model() const {
    return impl_->model;
}

QtDialogs& MainWindow::dialogs() const {
    return impl_->dialogs;
}

QWidget* MainWindow::controlWidget(form::ControlId id) const {
    return impl_->views[id].widget;
}

void MainWindow::applyPendingChanges() {
    impl_->drain();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (impl_->router.closeRequested())
        event->accept();
    else
        event->ignore();
}

}  // namespace velmora::main_window
