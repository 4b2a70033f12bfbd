#pragma once

// The fake marketplace with the sources' endpoints, routed for the test's
// requests, and a form with its log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_sources.h"

namespace velmora::sources {

class SourcesFixture : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        HttpSettings settings = httpSettings();
        settings.connectTo.push_back(fake_.connectTo());
        setHttpSettings(settings);
    }

    // The offer texts of a list, top to bottom.
    std::vector<std::string> offers(form::ControlId list) const {
        std::vector<std::string> texts;
        for (const form::Row& row : form_.list(list).rows())
            texts.push_back(row.cells.at(1));
        return texts;
    }

    std::vector<std::string> logged() const {
        return form::logMessages(form_.text(ctl::编辑框_运行日志));
    }

    std::vector<std::string> pathsAsked(const std::string& host) const {
        std::vector<std::string> paths;
        for (const tools::RecordedRequest& r : market_.requests()) {
            if (tools::requestHost(r) == host)
                paths.push_back(r.target);
        }
        return paths;
    }

    tools::FakeMarketplace market_;
    tools::FakeSources fake_{market_};
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    form::EventRouter router_;
};

}  // namespace velmora::sources
