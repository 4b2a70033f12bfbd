#include "velmora/broadcast/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace velmora::broadcast {
namespace {

TEST(WorkerPoolTest, JoinsEveryTaskIncludingThoseStartedByTasks) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool;
        for (int i = 0; i < 8; ++i) {
            pool.start([&pool, &ran, i] {
                ++ran;
                if (i % 2 == 0)
                    pool.start([&ran] { ++ran; });
            });
        }
        pool.start([] { throw std::runtime_error("ends only the task"); });
    }  // the destructor joins
    EXPECT_EQ(ran.load(), 12);
}

}  // namespace
}  // namespace velmora::broadcast
