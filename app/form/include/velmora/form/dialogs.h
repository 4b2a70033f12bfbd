#pragma once

// Message boxes go through this seam, so that domain code can ask the
// marketer a question and tests can answer it without a screen.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/form/registry.h"

namespace velmora::form {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Icon { None, Information, Question, Warning, Error };
enum class Answer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    friend bool operator==(const MessageBoxRequest&, const MessageBoxRequest&) = default;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows the box and waits for the answer. May be called from any thread.
    virtual Answer ask(const MessageBoxRequest& request) = 0;

    // Opens one of the program's small windows as a modal window: returns
    // when the marketer closes it. Window thread only.
    virtual void showWindow(WindowId window) = 0;
    // Closes a small window opened by showWindow (its button's work is
    // done). Window thread only.
    virtual void closeWindow(WindowId /*window*/) {}

    // Asks for a file to open, offering the filter ("Excel（*.xls *.xlsx）":
    // a name with its patterns in brackets). The chosen path, or empty when
    // the marketer cancels. Window thread only.
    virtual std::string chooseOpenFile(std::string_view filter) {
        (void)filter;
        return {};
    }

    // A plain notice with an OK button.
    void tell(std::string text, std::string caption = {}) {
        ask({std::move(text), std::move(caption), Buttons::Ok, Icon::Information});
    }
};

// Records every box and answers from a queue; with the queue empty it gives
// the box's most cautious answer (Cancel, or No without Cancel, or OK).
class ScriptedDialogs final : public Dialogs {
  public:
    Answer ask(const MessageBoxRequest& request) override;
    void showWindow(WindowId window) override;
    void closeWindow(WindowId window) override;
    // Answers from the files queued; empty (cancelled) when none is.
    std::string chooseOpenFile(std::string_view filter) override;
    void setNextAnswer(Answer answer);
    void setNextFile(std::string path);
    std::vector<std::string> fileFilters() const;  // the filters asked with
    std::vector<MessageBoxRequest> shown() const;
    std::vector<WindowId> windowsShown() const;
    std::vector<WindowId> windowsClosed() const;

  private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::deque<std::string> files_;
    std::vector<std::string> fileFilters_;
    std::vector<MessageBoxRequest> shown_;
    std::vector<WindowId> windowsShown_;
    std::vector<WindowId> windowsClosed_;
};

}  // namespace velmora::form
