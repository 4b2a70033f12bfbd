#pragma once

// The main window of Velmora助手: a view over the form model. It shows every
// control of the registry, applies the model's changes (from any thread, in
// order, on the window's thread) and hands what the marketer does back to
// the model and the event router.

#include <QString>
#include <QWidget>
#include <memory>

#include "velmora/form/events.h"
#include "velmora/form/form_model.h"

namespace velmora::main_window {

class QtDialogs;

class MainWindow final : public QWidget {
  public:
    // Needs a QApplication. The model and the router must outlive the window.
    // With runsTimers the window runs the form's timers (时钟_…) and fires
    // their ticks; the program's core runs them itself and passes false.
    MainWindow(form::FormModel& model, form::EventRouter& router, QWidget* parent = nullptr,
               bool runsTimers = true);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    form::FormModel& model() const;
    // Message boxes owned by this window; usable from any thread.
    QtDialogs& dialogs() const;

    // The widget showing a control (its objectName is the control's name);
    // null for timers and for controls of windows not built yet.
    QWidget* controlWidget(form::ControlId id) const;

    // Applies the model changes queued so far at once. Window thread only.
    void applyPendingChanges();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Shows each page through showPage and saves DIR/page-0.png … DIR/page-5.png.
// False when the folder or a picture could not be written.
bool saveScreenshots(MainWindow& window, const QString& dir);

}  // namespace velmora::main_window

namespace velmora::main_window {

// The program's automation hook for driving it from outside (scripts/demo-check.sh
// clicks with xdotool): from now on, whenever what is on screen changes, the
// file is replaced by one line per visible named widget of every visible
// top-level window (the window itself under its name or title, an unnamed
// button as "button:CAPTION"),
// "WINDOW<TAB>NAME<TAB>X<TAB>Y<TAB>W<TAB>H<TAB>TEXT", in
// screen coordinates; TEXT is a button's caption (the marketer reads it too),
// empty otherwise. Two kinds of widget say more, in an eighth field: a
// check box or another checkable button "checked" or "unchecked", a list
// view its number of rows. A list view's line is followed by one line per
// row (the first kMapRowsPerList), named NAME[ROW] with ROW from 0, placed
// where the row's first cell is (scrolled out of view or not), TEXT empty,
// the eighth field the first cell's check mark ("checked", "unchecked" or
// empty without one) and the cells as the list shows them from the ninth
// field on. It only reports; it never acts on the program. The returned
// timer belongs to the application; deleting it ends the map.
inline constexpr int kMapRowsPerList = 1000;
QObject* startControlMap(const QString& file);

}  // namespace velmora::main_window
