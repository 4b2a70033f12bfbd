#pragma once

// Owning handles for a SQLite connection and its prepared statements, and
// the schema the writer makes. Errors are values: false, with the message
// kept on the connection.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::stats::detail {

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind(int index, std::int64_t value);
    void bind(int index, std::string_view text);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset();
    std::int64_t integer(int column) const;
    std::string text(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const std::filesystem::path& path, bool readOnly);
    bool execute(std::string_view sql);
    std::int64_t scalar(std::string_view sql);
    std::string error() const;
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The local day (YYYYMMDD) and hour of a time, as the rows keep them.
struct LocalSlot {
    int day = 0;
    int hour = 0;
};
LocalSlot localSlot(std::int64_t unixMs);

}  // namespace velmora::stats::detail
