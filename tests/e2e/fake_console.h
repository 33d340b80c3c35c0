// The console of the end-to-end scenarios, on loopback: it enrols a node
// into the workspace's chain (the add_node signed by the root device),
// answers pending device lookups and takes submitted trust entries. It
// checks the node-auth headers of every signed call against the enrolled
// node's key and each submitted entry against its own replica of the
// chain; every request is recorded, and every failed check is kept for the
// test to assert on.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node/platform/http/testing/test_server.h"
#include "trust/chain.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/test_keys.h"

namespace quorlet::e2e {

namespace http_testing = node::platform::http::testing;

class FakeConsole {
 public:
  struct Config {
    // The workspace's chain, which approvals and accepted entries extend;
    // it must outlive the console.
    trust::testing::ChainBuilder* chain = nullptr;
    trust::testing::TestKey root;  // the root device, signer of add_node
    std::vector<std::string> central_addrs;
    // The enrolment polls' answers before "approved", in order.
    std::vector<std::string> waiting_polls;
    int poll_interval = 1;  // seconds
    // The approval also makes the node an approver of devices.
    bool approver = true;
  };

  static std::unique_ptr<FakeConsole> Start(Config config);
  ~FakeConsole();

  // "http://127.0.0.1:<port>", the console's base address.
  std::string URL() const;
  // A device asking to be approved under the pair code.
  void AddPending(const std::string& pair_code, nlohmann::json device);

  std::vector<http_testing::RecordedRequest> Requests() const;
  // The request targets in order, each after its method: "POST /enroll".
  std::vector<std::string> Calls() const;
  // Every check a request failed, in order; empty when all passed.
  std::vector<std::string> Faults() const;
  // The entries accepted from the node, as trust lines.
  std::vector<std::string> Accepted() const;
  // The enrolled node's record as it sent it; null before enrolment.
  nlohmann::json EnrolledNode() const;

 private:
  explicit FakeConsole(Config config);
  // Traces the exchange of AnswerLocked.
  http_testing::Reply Answer(const http_testing::RecordedRequest& request);
  http_testing::Reply AnswerLocked(const http_testing::RecordedRequest& request);
  http_testing::Reply Enrol(const http_testing::RecordedRequest& request);
  http_testing::Reply EnrolPoll(const http_testing::RecordedRequest& request);
  http_testing::Reply Pending(const http_testing::RecordedRequest& request);
  http_testing::Reply Submit(const http_testing::RecordedRequest& request);
  // Whether the node-auth headers carry the enrolled node's signature.
  bool SignedByNode(const http_testing::RecordedRequest& request);
  void Fault(std::string what);

  Config config_;
  std::unique_ptr<http_testing::TestServer> server_;

  mutable std::mutex mu_;  // guards everything below
  nlohmann::json node_;    // the enrolled node's record
  size_t polls_ = 0;
  bool approved_ = false;
  std::unique_ptr<trust::Chain> replica_;  // the chain as the console knows it
  std::map<std::string, nlohmann::json> pending_;
  std::vector<std::string> faults_;
  std::vector<std::string> accepted_;
};

}  // namespace quorlet::e2e
