#pragma once

// The real recorder: the records go into a bounded queue and one writer
// thread writes them to data/stats.db (SQLite, WAL) in batches, each batch
// one transaction. A crash loses at most what was still queued. When the
// queue is full, records are dropped and counted, and the log says so at
// most once a minute. Rows older than 180 days go at the start and once a
// day.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/stats/recorder.h"

namespace velmora::stats {

// The schema's version, in PRAGMA user_version.
inline constexpr int kSchemaVersion = 2;
inline constexpr int kKeepDays = 180;
inline constexpr std::size_t kDefaultQueueCapacity = 100000;
// A text field of a record keeps at most this many bytes (cut at a character):
// group names come from outside, and the queue's bound is in records.
inline constexpr std::size_t kMaxFieldBytes = 256;

struct RecorderOptions {
    std::size_t queueCapacity = kDefaultQueueCapacity;
    // Log lines (drops, a database that cannot be written), from the writer.
    std::function<void(std::string_view)> log;
    // False: the writer starts with start() (a test fills the queue first).
    bool startWriter = true;
};

class StatsRecorder final : public Recorder {
  public:
    // The database is data/stats.db; its folder is made when missing.
    StatsRecorder(const Clock& clock, std::filesystem::path database,
                  RecorderOptions options = {});
    // Writes what is queued, then ends the writer.
    ~StatsRecorder() override;
    StatsRecorder(const StatsRecorder&) = delete;
    StatsRecorder& operator=(const StatsRecorder&) = delete;

    void delivery(std::string_view group, std::string_view backend, std::string_view offerId,
                  std::string_view result) override;
    void conversion(std::string_view status, std::string_view offerId) override;
    void offerSent(std::string_view offerId) override;
    void relayedOffer(bool transferred) override;
    void pushedOffer() override;

    void start();
    // Blocks until every record queued before the call is written (or
    // given up). For tests and tools; the program never waits for it.
    void flush();
    // Records dropped because the queue was full, since the start.
    std::uint64_t dropped() const;

    // The kinds of the events table.
    enum Kind : int { Sent = 1, Converted = 2, Skipped = 3, Relayed = 4, Pushed = 5 };

    struct Record {
        std::int64_t atMs = 0;
        int kind = 0;  // 0: a delivery, else a Kind
        std::string group;
        std::string backend;
        std::string offerId;
        std::string word;  // the result, the status word, or "转入" for a transferred relay
    };

  private:
    void enqueue(Record record);
    void writerLoop();

    const Clock& clock_;
    std::filesystem::path database_;
    RecorderOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable written_;
    std::vector<Record> queue_;
    std::uint64_t enqueued_ = 0;   // records accepted into the queue
    std::uint64_t finished_ = 0;   // of them, written or given up
    std::uint64_t dropped_ = 0;    // since the start
    std::uint64_t droppedUnlogged_ = 0;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace velmora::stats
