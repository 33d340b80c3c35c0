// The execution daemon's audit records as they lie in its day files, in
// order, for the scenarios to check what the node recorded.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorlet::e2e {

// Every record line of every day file, oldest day first.
std::vector<nlohmann::json> AuditRecords(const std::string& audit_dir);
// The records whose "action" is `action`.
std::vector<nlohmann::json> AuditRecordsOf(const std::string& audit_dir, const std::string& action);
// The "sid" member the log gives a session: the unpadded base64url of the
// SHA-256 of the session ID's text.
std::string AuditSessionID(const std::string& sid_text);

}  // namespace quorlet::e2e
