#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTabWidget>
#include <memory>

#include "text.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/main_window/main_window.h"

namespace velmora::main_window {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>(form, router);
        window->show();
        settle();
    }

    template <typename W = QWidget>
    W* widget(form::ControlId id) const {
        return qobject_cast<W*>(window->findChild<QWidget*>(toView(form::info(id).name)));
    }

    // Runs the window's thread until every queued model change is applied.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    form::FormModel form;
    form::EventRouter router;
    std::unique_ptr<MainWindow> window;
};

}  // namespace velmora::main_window
