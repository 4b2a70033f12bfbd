#pragma once

// A sheet read whole into memory, as both workbook readers build it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/spreadsheet.h"

namespace velmora::platform {

// The cells' texts in one block, indexed by (row, column) in sheet order:
// ten thousand rows are a few allocations, not one per cell.
class CellStore final : public Sheet {
  public:
    std::size_t usedRows() const override { return usedRows_; }
    std::string cellText(std::size_t row, std::size_t column) const override {
        const std::uint64_t k = key(row, column);
        const auto it = std::lower_bound(cells_.begin(), cells_.end(), k,
                                         [](const Cell& c, std::uint64_t v) { return c.key < v; });
        if (it == cells_.end() || it->key != k)
            return {};
        return texts_.substr(it->offset, it->size);
    }

    static std::uint64_t key(std::size_t row, std::size_t column) {
        return (static_cast<std::uint64_t>(row) << 16) | column;
    }

    // The used rows as the workbook states them, when that is more than the
    // last row holding a text.
    void setUsedRows(std::size_t rows) { usedRows_ = std::max(usedRows_, rows); }

    void add(std::size_t row, std::size_t column, std::string_view text) {
        const std::uint64_t k = key(row, column);
        sorted_ = sorted_ && (cells_.empty() || cells_.back().key < k);
        cells_.push_back({k, texts_.size(), text.size()});
        texts_ += text;
        usedRows_ = std::max(usedRows_, row);
    }

    // Rows or cells written out of order (allowed, if rare) are sorted once;
    // of a cell written twice the last counts.
    void finish() {
        if (sorted_)
            return;
        std::stable_sort(cells_.begin(), cells_.end(),
                         [](const Cell& a, const Cell& b) { return a.key < b.key; });
        std::vector<Cell> unique;
        unique.reserve(cells_.size());
        for (const Cell& c : cells_) {
            if (!unique.empty() && unique.back().key == c.key)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        cells_ = std::move(unique);
    }

  private:
    struct Cell {
        std::uint64_t key;
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Cell> cells_;
    std::string texts_;
    std::size_t usedRows_ = 0;
    bool sorted_ = true;
};

}  // namespace velmora::platform
