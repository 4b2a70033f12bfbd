#pragma once

// The affiliate platform's rules that hold for every endpoint: requests carry
// the session's cookie text and get it back merged (fetchTextWithSession in
// session_values.h), and a write request succeeded exactly when its answer
// holds the member ok with the value true.

#include <string_view>

namespace velmora::affiliate {

// True when the answer contains ok":true (the JSON member, written without
// blanks, as the platform writes it).
bool platformWriteAccepted(std::string_view answer);

}  // namespace velmora::affiliate
