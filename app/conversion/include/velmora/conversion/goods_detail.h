#pragma once

// The goods-details view: the facts, picture and campaigns of the selected
// row of a goods list, shown in the right-hand panel and the campaign list.
// Nothing is converted, queued or sent.

#include <functional>
#include <string>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/common/gbk.h"
#include "velmora/conversion/web_context.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::conversion {

struct DetailContext {
    const WebContext& web;
    affiliate::SessionValues& session;
    const affiliate::CookieSource& cookies;
    form::FormModel& form;
    const form::OperationLog& log;
    // The picture download; an HTTP GET when not given.
    std::function<Bytes(const std::string& url)> fetchPicture;
};

// listCode: 1 collected goods, 2 data goods, 3 monitored goods, 4 the queue.
// Runs on a worker thread of its own.
void showGoodsDetail(const DetailContext& context, int listCode);

}  // namespace velmora::conversion
