#pragma once

// What every collection and import run shares: its progress bar in its
// group box, and the worker threads it runs on.

#include <atomic>
#include <cstddef>
#include <functional>

#include "velmora/broadcast/worker_pool.h"
#include "velmora/form/form_model.h"

namespace velmora::sources {

// The bar shows done of total; total 0 shows it idle.
void showProgress(form::FormModel& form, form::ControlId bar, std::size_t done, std::size_t total);

// One run at a time on a worker thread of its own. The owner's destructor
// asks a run still going to end (it looks between pages and rows) and waits
// for it. A run's requests (and the spreadsheet reader) are tied to that
// end request through a RequestInterruption on its thread, so an end cuts a
// hanging vendor page short within a second; the program's end asks with
// requestEnd and counts the run until it has finished.
class SourceRuns {
  public:
    SourceRuns() = default;
    ~SourceRuns() { stop(); }
    SourceRuns(const SourceRuns&) = delete;
    SourceRuns& operator=(const SourceRuns&) = delete;

    // False, and nothing started, while a run is still going. `finish` runs
    // after every ending of `run`, once a new run may start, so the controls
    // it enables again work at once.
    bool start(std::function<void()> run, std::function<void()> finish);
    bool running() const { return running_; }
    bool ending() const { return ending_; }
    // Asks a run still going to end; waits for nothing. No run starts after.
    void requestEnd() { ending_ = true; }
    // Waits for the run started last; the next start works again.
    void wait() { pool_.joinAll(); }
    // With a pump, calls it while the run finishes: a run that waits for the
    // window's thread (a message box) must not wait for a thread that waits
    // for it.
    void stop(const std::function<void()>& pump = {});

  private:
    std::atomic<bool> running_{false};
    std::atomic<bool> ending_{false};
    broadcast::WorkerPool pool_;
};

}  // namespace velmora::sources
