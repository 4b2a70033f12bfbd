#include "velmora/sources/source_run.h"

#include <chrono>
#include <string>
#include <thread>

#include "velmora/common/http.h"

namespace velmora::sources {

void showProgress(form::FormModel& form, form::ControlId bar, std::size_t done, std::size_t total) {
    form.setText(bar,
                 total == 0 ? std::string() : std::to_string(done) + "/" + std::to_string(total));
}

void SourceRuns::stop(const std::function<void()>& pump) {
    ending_ = true;
    while (pump && running_) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pool_.joinAll();
}

bool SourceRuns::start(std::function<void()> run, std::function<void()> finish) {
    if (ending_ || running_.exchange(true))
        return false;
    pool_.start([this, run = std::move(run), finish = std::move(finish)] {
        struct Done {
            std::atomic<bool>& flag;
            const std::function<void()>& finish;
            ~Done() {
                flag = false;
                if (finish)
                    finish();
            }
        } done{running_, finish};
        const RequestInterruption interruption([this] { return ending_.load(); });
        run();
    });
    return true;
}

}  // namespace velmora::sources
