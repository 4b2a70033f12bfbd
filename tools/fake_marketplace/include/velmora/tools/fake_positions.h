#pragma once

// The affiliate platform's guides and promotion positions, for the fake
// marketplace: the guide list, the paged position list and the add and
// delete requests, kept as state.
//
//   publisher   /common/site/generalize/guideList.json     guides (GET)
//               /common/site/generalize/guideAdd.json      add a guide (POST)
//               /common/site/generalize/guideSiteDelete.json  delete a guide (POST)
//               /common/adzone/adzoneManage.json           positions, 150 a page (GET)
//               /common/adzone/selfAdzoneCreate.json       add a position (POST)
//               /common/adzone/adzoneDelete.json           delete a position (POST)
//
// Reads need a live session; writes also the session's `_tb_token_`.

#include <mutex>
#include <string>
#include <vector>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

struct FakeGuide {
    std::string id;
    std::string name;
    std::string category;  // "微信" for a WeChat guide
};

struct FakeAdzone {
    std::string siteId;
    std::string siteName;
    std::string name;
    std::string adzoneId;
    std::string pid;
};

struct PositionsState {
    std::vector<FakeGuide> guides;
    std::vector<FakeAdzone> positions;
    bool refuseWeChatGuides = false;  // guideAdd with categoryId 14 fails
    bool refuseQQGuides = false;      // guideAdd with categoryId 13 fails
    int nextId = 900;
};

class FakePositions {
  public:
    // Serves the endpoints above on the marketplace's publisher host.
    explicit FakePositions(FakeMarketplace& marketplace, PositionsState state = {});
    ~FakePositions();
    FakePositions(const FakePositions&) = delete;
    FakePositions& operator=(const FakePositions&) = delete;

    PositionsState state() const;
    void update(const std::function<void(PositionsState&)>& change);

  private:
    FakeMarketplace& marketplace_;
    mutable std::mutex mutex_;
    PositionsState state_;
};

}  // namespace velmora::tools
