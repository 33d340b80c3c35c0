/*
 * Reads the audit log back from disk: AuditRecords collects the lines of the day files,
 * AuditRecordsOf filters them by action, and AuditSessionID computes the session name to look for
 * in them.
 */
#include "tests/e2e/audit_trail.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/codec.h"
#include "crypto/hash.h"
#include "node/audit/names.h"

namespace quorlet::e2e {

namespace fs = std::filesystem;

std::vector<nlohmann::json> AuditRecords(const std::string& audit_dir) {
  std::vector<std::string> days;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(audit_dir, ec)) {
    const std::string name = entry.path().filename();
    if (node::audit::IsDayFileName(name)) days.push_back(entry.path());
  }
  // Directory iteration has no set order.
  std::sort(days.begin(), days.end());
  std::vector<nlohmann::json> records;
  for (const std::string& day : days) {
    std::ifstream in(day);
    for (std::string line; std::getline(in, line);) {
      // With exceptions off, a line that is not valid JSON becomes a discarded value and still
      // counts as a record.
      records.push_back(nlohmann::json::parse(line, nullptr, false));
    }
  }
  return records;
}

std::vector<nlohmann::json> AuditRecordsOf(const std::string& audit_dir,
                                           const std::string& action) {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& record : AuditRecords(audit_dir)) {
    // value() throws on anything but an object, so the type is tested first.
    if (record.is_object() && record.value("action", "") == action) out.push_back(std::move(record));
  }
  return out;
}

std::string AuditSessionID(const std::string& sid_text) {
  return base::EncodeBase64URL(crypto::Sha256(base::AsBytes(sid_text)));
}

}  // namespace quorlet::e2e
