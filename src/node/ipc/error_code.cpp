#include "node/ipc/error_code.h"

#include <string_view>

#include "node/term/code.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::ipc {

std::string ErrorCode(const base::Error& err) {
  for (std::string_view code : {trust::Code::FindIn(err), noisex::Code::FindIn(err),
                                term::Code::FindIn(err)}) {
    if (!code.empty()) return std::string(code);
  }
  return trust::kTrustState.Value();
}

}  // namespace quorlet::node::ipc
