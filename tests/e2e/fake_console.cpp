/*
 * Answers the command line's HTTP calls from a loopback server and extends the workspace's chain
 * as a console would. Start loads the chain's lines into a replica and then opens the server,
 * whose requests pass through Answer to AnswerLocked, where method and path pick a handler.
 * Handlers run with mu_ held and share the node record that Enrol stores: EnrolPoll puts it on the
 * chain, and SignedByNode checks later calls against it. Lines made by an approval go to the chain
 * first and then to the replica, while submitted entries must pass the replica before the chain
 * takes them.
 */
#include "tests/e2e/fake_console.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>

#include "base/clock.h"
#include "base/time.h"
#include "sig/sig.h"
#include "tests/e2e/trace.h"
#include "trust/code.h"

namespace quorlet::e2e {

namespace {

using ConsoleJson = nlohmann::ordered_json;
using http_testing::RecordedRequest;
using http_testing::Reply;

constexpr char kEnrolID[] = "enr_e2e";
constexpr char kPollSecret[] = "ps_e2e_secret";
constexpr char kUserCode[] = "E2E-CODE";
// Applies in both directions, since the difference is taken as an absolute value: a call stamped
// four minutes ahead passes, one stamped six minutes ago fails.
constexpr auto kSignedCallSkew = std::chrono::minutes(5);

Reply JSONAnswer(std::string_view status, const ConsoleJson& body) {
  return http_testing::Answer(status, body.dump(), "Content-Type: application/json\r\n");
}

Reply APIError(std::string_view status, std::string_view code, std::string_view msg_key = "") {
  return JSONAnswer(status, ConsoleJson{{"error", ConsoleJson{{"code", code}, {"msg_key", msg_key}}}});
}

// A body that is not JSON becomes nullopt, so the handlers can answer it with a 4xx and a fault
// instead of letting the exception leave them.
std::optional<ConsoleJson> ParseBody(const RecordedRequest& request) {
  try {
    return ConsoleJson::parse(request.body);
  } catch (const ConsoleJson::exception&) {
    return std::nullopt;
  }
}

// A missing member, one that is not a string, and an object that is null all give "", so callers
// can compare without checking first. The text is returned as a copy because node_, a plain json,
// is converted to a temporary for the call.
std::string TextMember(const ConsoleJson& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Gives null after recording a test failure when the chain or the server cannot be made. The
// replica is filled before the server starts, because handlers apply lines to it without checking
// that it exists.
std::unique_ptr<FakeConsole> FakeConsole::Start(Config config) {
  std::unique_ptr<FakeConsole> console(new FakeConsole(std::move(config)));
  auto chain = trust::Chain::New(console->config_.chain->workspace(), &base::SystemClock());
  EXPECT_TRUE(chain.has_value()) << chain.error().Text();
  if (!chain) return nullptr;
  console->replica_ = std::move(*chain);
  for (const std::string& line : console->config_.chain->Lines()) {
    auto applied = console->replica_->Apply(line);
    EXPECT_TRUE(applied.has_value()) << applied.error().Text();
  }
  // The handler keeps a plain pointer. It stays valid when the unique_ptr is handed to the caller,
  // since the object itself does not move, and the destructor ends the server before the members
  // go.
  FakeConsole* self = console.get();
  auto server = http_testing::TestServer::Start(
      [self](const RecordedRequest& request) { return self->Answer(request); });
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  if (!server) return nullptr;
  console->server_ = std::move(*server);
  return console;
}

FakeConsole::FakeConsole(Config config) : config_(std::move(config)) {}

// The server stops first: no answer runs while the members go.
FakeConsole::~FakeConsole() { server_.reset(); }

std::string FakeConsole::URL() const { return server_->URL(""); }

// A second device under the same code replaces the first. Lookups leave the entry in place, so a
// code can be looked up repeatedly.
void FakeConsole::AddPending(const std::string& pair_code, nlohmann::json device) {
  std::lock_guard lock(mu_);
  pending_[pair_code] = std::move(device);
}

std::vector<http_testing::RecordedRequest> FakeConsole::Requests() const {
  return server_->Requests();
}

// Built from the server's own record, so refused and unexpected requests count too. That record is
// not guarded by mu_, hence no lock here.
std::vector<std::string> FakeConsole::Calls() const {
  std::vector<std::string> calls;
  for (const RecordedRequest& request : server_->Requests()) {
    calls.push_back(request.method + " " + request.target);
  }
  return calls;
}

std::vector<std::string> FakeConsole::Faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

std::vector<std::string> FakeConsole::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

nlohmann::json FakeConsole::EnrolledNode() const {
  std::lock_guard lock(mu_);
  return node_;
}

// The caller must hold mu_, as the handlers do through AnswerLocked. Locking here again would
// deadlock, because std::mutex is not recursive.
void FakeConsole::Fault(std::string what) { faults_.push_back(std::move(what)); }

Reply FakeConsole::Answer(const RecordedRequest& request) {
  Trace("cli", "console", request.method + " " + request.target + " " + request.body);
  Reply reply = AnswerLocked(request);
  // Traces the status line, up to the first line break, and the body, which begins four characters
  // after the start of the blank line that ends the headers.
  Trace("console", "cli", reply.bytes.substr(0, reply.bytes.find("\r\n")) + " " +
                              reply.bytes.substr(reply.bytes.find("\r\n\r\n") + 4));
  return reply;
}

// One lock covers the whole request, so the handlers see and change the state as one step. They
// must not call the accessors that lock mu_ themselves, such as Faults.
Reply FakeConsole::AnswerLocked(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  const std::string& target = request.target;
  if (request.method == "POST" && target == "/enroll") return Enrol(request);
  if (request.method == "POST" && target == "/enroll/poll") return EnrolPoll(request);
  if (request.method == "GET" && target.starts_with("/devices/pending/")) return Pending(request);
  if (request.method == "POST" &&
      target == "/workspaces/" + config_.chain->workspace() + "/trust") {
    return Submit(request);
  }
  Fault("unexpected request " + request.method + " " + target);
  return APIError("404 Not Found", "not_found");
}

Reply FakeConsole::Enrol(const RecordedRequest& request) {
  auto body = ParseBody(request);
  // The order of the tests matters: contains is false for anything but an object, so value, which
  // throws on other types, is reached only with an object.
  if (!body || !body->contains("node_rec") || !(*body)["node_rec"].is_object() ||
      body->value("proto", 0) != 1) {
    Fault("enrol request without a node record: " + request.body);
    return http_testing::Answer("400 Bad Request", "{}");
  }
  // Replaces the record whose ID and key later checks use. Neither polls_ nor approved_ is reset,
  // so one console serves one enrolment.
  node_ = (*body)["node_rec"];
  const std::string page = URL() + "/enroll";
  return JSONAnswer("200 OK", ConsoleJson{{"enroll_id", kEnrolID},
                                   {"poll_secret", kPollSecret},
                                   {"user_code", kUserCode},
                                   {"verify_url", page},
                                   {"verify_url_complete", page + "?code=" + kUserCode},
                                   {"expires_in", 600},
                                   {"interval", config_.poll_interval}});
}

Reply FakeConsole::EnrolPoll(const RecordedRequest& request) {
  auto body = ParseBody(request);
  if (!body || TextMember(*body, "enroll_id") != kEnrolID ||
      TextMember(*body, "poll_secret") != kPollSecret) {
    Fault("enrol poll without the request's ID and secret: " + request.body);
    return http_testing::Answer("401 Unauthorized", "{}");
  }
  // The count moves only for polls that carried the right ID and secret. With {"slow_down",
  // "pending"} the first poll gets 429, the second "pending", and the third finds polls_ at 2 and
  // goes on to the approval.
  if (polls_ < config_.waiting_polls.size()) {
    const std::string status = config_.waiting_polls[polls_++];
    // The client takes 429 for "slow_down"; both forms reach it.
    if (status == "slow_down") return http_testing::Answer("429 Too Many Requests", "");
    return JSONAnswer("200 OK", ConsoleJson{{"status", status}});
  }
  // The chain is extended on the first approved poll only. Later polls skip this block and get the
  // chain's lines as they then stand.
  if (!approved_) {
    trust::testing::TestKey node;
    node.node_id = TextMember(node_, "id");
    ConsoleJson add_node = trust::testing::AddNodeBody(node, config_.chain->Now());
    // The test key carries nothing but the ID, so the body built from it gets its node member
    // replaced by the record the node sent, with its real keys.
    add_node["node"] = node_;
    const trust::testing::By by_root = trust::testing::ByDevice(config_.root);
    std::vector<std::string> lines = {config_.chain->Append("add_node", add_node, by_root)};
    // Has to follow add_node, since it gives a right to the node which that line brings in.
    if (config_.approver) lines.push_back(config_.chain->SetApprover(by_root, node, true));
    for (const std::string& line : lines) {
      if (auto applied = replica_->Apply(line); !applied) {
        Fault("own approval line refused: " + applied.error().Text());
      }
    }
    approved_ = true;
  }
  // The trust log goes out as the lines' own bytes.
  std::string trust;
  // Lines L1 and L2 become "L1,L2" inside the brackets. Parsing and writing them again could
  // change their bytes, and with them the hash taken over a line.
  for (const std::string& line : config_.chain->Lines()) {
    trust += (trust.empty() ? "" : ",") + line;
  }
  ConsoleJson addrs = config_.central_addrs;
  const std::string answer = "{\"status\":\"approved\",\"ws\":" +
                             ConsoleJson(config_.chain->workspace()).dump() + ",\"node_id\":" +
                             ConsoleJson(TextMember(node_, "id")).dump() + ",\"trust\":[" + trust +
                             "],\"central_addrs\":" + addrs.dump() + "}";
  return http_testing::Answer("200 OK", answer, "Content-Type: application/json\r\n");
}

bool FakeConsole::SignedByNode(const RecordedRequest& request) {
  const std::string node_id = request.Find("node_id");
  const std::string ts = request.Find("ts");
  const std::string nonce = request.Find("nonce");
  const std::string signature = request.Find("sig");
  int64_t ms = 0;
  // Parsing stops at the first character that is no digit, so "123x" gives 123 without an error;
  // comparing end with the end of the text is what refuses it. An empty header is refused through
  // ec.
  const auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), ms);
  if (node_.is_null() || node_id != TextMember(node_, "id") || ec != std::errc() ||
      end != ts.data() + ts.size()) {
    Fault("signed call with foreign or malformed node-auth headers: node_id=" + node_id +
          " ts=" + ts);
    return false;
  }
  const base::WallTime signed_at = base::FromUnixMillis(ms);
  const auto skew = std::chrono::abs(base::SystemClock().Now() - signed_at);
  // The order of the members is part of the signed bytes, which is why the ordered JSON type is
  // used. The header gives the time in milliseconds but the payload holds it as text in whole
  // seconds, so it is formatted anew from the parsed value.
  const std::string payload = ConsoleJson{{"node_id", node_id},
                                   {"nonce", nonce},
                                   {"ts", base::FormatRFC3339Seconds(signed_at)}}
                                  .dump();
  auto verified = sig::Verify("node-auth", payload, TextMember(node_, "ed25519"), signature);
  // A bad signature, too large a skew and a nonce of another length than 43 share one fault text,
  // so that message can stand for any of the three.
  if (!verified || skew > kSignedCallSkew || nonce.size() != 43) {
    Fault("node-auth signature does not verify: " + payload);
    return false;
  }
  return true;
}

Reply FakeConsole::Pending(const RecordedRequest& request) {
  if (!SignedByNode(request)) return http_testing::Answer("401 Unauthorized", "{}");
  const std::string code = request.target.substr(std::string_view("/devices/pending/").size());
  auto it = pending_.find(code);
  // An unknown code is a normal answer and leaves no fault, unlike a failed signature, which
  // SignedByNode records.
  if (it == pending_.end()) return APIError("404 Not Found", "not_found", "errors.pending_not_found");
  // Counted from the lookup and not from AddPending, so each answer shows ten minutes left.
  const auto expires = base::SystemClock().Now() + std::chrono::minutes(10);
  return JSONAnswer("200 OK", ConsoleJson{{"pending_id", "pend_" + code},
                                   {"pair_code", code},
                                   {"device", it->second},
                                   {"expires_at", base::FormatRFC3339Seconds(expires)},
                                   {"status", "pending"}});
}

Reply FakeConsole::Submit(const RecordedRequest& request) {
  if (!SignedByNode(request)) return http_testing::Answer("401 Unauthorized", "{}");
  auto body = ParseBody(request);
  if (!body || !body->contains("entry") || !(*body)["entry"].is_object()) {
    Fault("trust submission without an entry: " + request.body);
    return APIError("400 Bad Request", "trust_json");
  }
  // The ordered type keeps the members as they were sent, where plain json would sort them, so an
  // entry sent in compact form comes out with the same bytes its signer sealed.
  const std::string line = (*body)["entry"].dump();
  // The replica decides first. A refused entry leaves the chain and accepted_ untouched, and its
  // trust code goes back to the client without a fault, so tests can provoke refusals on purpose.
  if (auto applied = replica_->Apply(line); !applied) {
    return APIError("400 Bad Request", trust::Code::FindIn(applied.error()));
  }
  config_.chain->Accept(line);
  accepted_.push_back(line);
  return JSONAnswer("201 Created", ConsoleJson::object());
}

}  // namespace quorlet::e2e
