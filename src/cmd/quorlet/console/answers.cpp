/*
 * Decodes the console's answers into records. DecodeObject does the shared work: it takes the
 * first value of the body, reads it as an object and hands it to a fill function, which copies
 * members in turn and stops at the first failure. Members that are absent keep the record's
 * defaults, so success does not mean that a member was sent. Failures come back with a prefix
 * naming the answer, while ReadAPIError reports none and returns what it could read.
 */
#include "cmd/quorlet/console/answers.h"

#include "base/format.h"
#include "base/time.h"
#include "cmd/quorlet/console/answer_json.h"

namespace quorlet::cmd::console {
namespace {

// The most bytes of an error answer that ReadAPIError looks at.
constexpr size_t kErrorBodyLimit = 65536;

// Decodes the first value of body as an object with `fill`, wrapping any
// failure in the call's decoding error.
template <class Record, class Fill>
base::Result<Record> DecodeObject(std::string_view body, std::string_view what, Fill fill) {
  // The inner lambda gives the early returns of the macros one place to end, where the prefix is
  // added once: an empty body for DecodeNode gives "decode node: json: empty answer".
  auto decoded = [&]() -> base::Result<Record> {
    Q_ASSIGN_OR_RETURN(std::string_view raw, FirstValue(body));
    Q_ASSIGN_OR_RETURN(AnswerObject object, AnswerObject::Read(raw));
    Record record;
    Q_TRY(fill(object, record));
    return record;
  }();
  if (!decoded) return base::Fail(base::Errorf("%s: %w", what, decoded.error()));
  return decoded;
}

// Shared by DecodeNode and DecodeNodeList, so a node reads the same alone and in a list. The
// record may be partly filled on failure; both callers then drop it.
base::Status FillNode(const AnswerObject& o, NodeMeta& r) {
  Q_TRY(o.Text("node_id", r.node_id));
  Q_TRY(o.Text("name", r.name));
  Q_TRY(o.Texts("tags", r.tags));
  Q_TRY(o.Text("machine_hash", r.machine_hash));
  // Kept as JSON text and not checked for type, so this line cannot fail; an explicit null is
  // stored as the text "null".
  o.Raw("info", r.info);
  Q_TRY(o.Text("version", r.version));
  Q_TRY(o.Bool("online", r.online));
  Q_TRY(o.OptionalText("last_seen_at", r.last_seen_at));
  return o.Text("created_at", r.created_at);
}

}  // namespace

// Tells whether a token is free of blanks and ASCII control characters, line breaks included. The
// empty token passes, and so do bytes from 0x80 up.
bool SendableToken(std::string_view token) {
  for (const char c : token) {
    // Where char is signed, a byte such as 0xC3 would be negative and wrongly fall under the 0x20
    // bound without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

base::Result<AuthorizeResponse> DecodeAuthorizeResponse(std::string_view body) {
  return DecodeObject<AuthorizeResponse>(
      body, "decode authorize response",
      [](const AnswerObject& o, AuthorizeResponse& r) -> base::Status {
        Q_TRY(o.Text("cli_req_id", r.cli_req_id));
        Q_TRY(o.Text("poll_secret", r.poll_secret));
        Q_TRY(o.Text("user_code", r.user_code));
        Q_TRY(o.Text("verify_url", r.verify_url));
        Q_TRY(o.Text("verify_url_complete", r.verify_url_complete));
        Q_TRY(o.Integer("expires_in", r.expires_in));
        return o.Integer("interval", r.interval);
      });
}

base::Result<PollResponse> DecodePollResponse(std::string_view body) {
  return DecodeObject<PollResponse>(body, "decode poll response",
                                    [](const AnswerObject& o, PollResponse& r) -> base::Status {
                                      Q_TRY(o.Text("status", r.status));
                                      Q_TRY(o.Text("token", r.token));
                                      // Checked during decoding, so a token with a line break or
                                      // blank fails the whole answer and never reaches the caller.
                                      // An answer with an empty token still passes.
                                      if (!SendableToken(r.token)) {
                                        return base::Fail(base::Error(
                                            "token holds a control character or a blank"));
                                      }
                                      return o.Text("expires_at", r.expires_at);
                                    });
}

base::Result<EnrollResponse> DecodeEnrollResponse(std::string_view body) {
  return DecodeObject<EnrollResponse>(
      body, "decode enroll response", [](const AnswerObject& o, EnrollResponse& r) -> base::Status {
        Q_TRY(o.Text("enroll_id", r.enroll_id));
        // Text writes to a plain string, so the value is decoded into a local first and then moved
        // into the Secret. Without the member, the Secret is built from the empty string.
        std::string poll_secret;
        Q_TRY(o.Text("poll_secret", poll_secret));
        r.poll_secret = secret::Secret(std::move(poll_secret));
        Q_TRY(o.Text("user_code", r.user_code));
        Q_TRY(o.Text("verify_url", r.verify_url));
        Q_TRY(o.Text("verify_url_complete", r.verify_url_complete));
        Q_TRY(o.Integer("expires_in", r.expires_in));
        return o.Integer("interval", r.interval);
      });
}

base::Result<EnrollPollResponse> DecodeEnrollPollResponse(std::string_view body) {
  return DecodeObject<EnrollPollResponse>(
      body, "decode enroll poll response",
      [](const AnswerObject& o, EnrollPollResponse& r) -> base::Status {
        Q_TRY(o.Text("status", r.status));
        Q_TRY(o.Text("ws", r.ws));
        Q_TRY(o.Text("node_id", r.node_id));
        // Each trust entry stays as its own JSON text, of whatever type; only the list around them
        // is checked here.
        Q_TRY(o.RawList("trust", r.trust));
        Q_TRY(o.Texts("central_addrs", r.central_addrs));
        return o.Text("relay_url", r.relay_url);
      });
}

base::Result<MeResponse> DecodeMeResponse(std::string_view body) {
  return DecodeObject<MeResponse>(
      body, "decode /me response", [](const AnswerObject& o, MeResponse& r) -> base::Status {
        Q_TRY(o.Text("id", r.id));
        Q_TRY(o.Text("email", r.email));
        Q_TRY(o.Text("display_name", r.display_name));
        Q_TRY(o.Text("locale", r.locale));
        // Read as a list of objects first, so an element of another type fails before any
        // workspace is filled.
        Q_ASSIGN_OR_RETURN(std::vector<AnswerObject> workspaces, o.Objects("workspaces"));
        // Sized up front so that index i means the same entry in both lists; a null element leaves
        // a workspace with its defaults.
        r.workspaces.resize(workspaces.size());
        for (size_t i = 0; i < workspaces.size(); ++i) {
          UserWorkspace& w = r.workspaces[i];
          Q_TRY(workspaces[i].Text("id", w.id));
          Q_TRY(workspaces[i].Text("name", w.name));
          Q_TRY(workspaces[i].Text("plan", w.plan));
          Q_TRY(workspaces[i].Integer("node_limit", w.node_limit));
        }
        return base::Ok();
      });
}

base::Result<std::vector<NodeMeta>> DecodeNodeList(std::string_view body) {
  // The top value is a list, which DecodeObject does not accept, so its wrapping is repeated here
  // with the prefix "decode nodes".
  auto decoded = [&]() -> base::Result<std::vector<NodeMeta>> {
    Q_ASSIGN_OR_RETURN(std::string_view raw, FirstValue(body));
    Q_ASSIGN_OR_RETURN(std::vector<std::string_view> elements, ReadArray(raw));
    // Both [] and null give an empty list. A null element gives a node with defaults, while one
    // bad node fails the whole list.
    std::vector<NodeMeta> nodes(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      Q_ASSIGN_OR_RETURN(AnswerObject object, AnswerObject::Read(elements[i]));
      Q_TRY(FillNode(object, nodes[i]));
    }
    return nodes;
  }();
  if (!decoded) return base::Fail(base::Errorf("decode nodes: %w", decoded.error()));
  return decoded;
}

base::Result<NodeMeta> DecodeNode(std::string_view body) {
  return DecodeObject<NodeMeta>(body, "decode node", FillNode);
}

base::Result<PendingDevice> DecodePendingDevice(std::string_view body) {
  // Held outside the record, whose own field is a parsed time, and read only after decoding
  // succeeds; a bad date thus gets its own prefix instead of "decode pending device".
  std::string expires_at;
  auto decoded = DecodeObject<PendingDevice>(
      body, "decode pending device",
      [&](const AnswerObject& o, PendingDevice& r) -> base::Status {
        Q_TRY(o.Text("pending_id", r.pending_id));
        Q_TRY(o.Text("pair_code", r.pair_code));
        // Without a device member this is an empty object, so the reads below change nothing and
        // do not fail.
        Q_ASSIGN_OR_RETURN(AnswerObject device, o.Object("device"));
        Q_TRY(device.Text("id", r.device.id));
        Q_TRY(device.Text("ed25519", r.device.ed25519));
        Q_TRY(device.Text("name", r.device.name));
        Q_TRY(device.Text("platform", r.device.platform));
        Q_TRY(device.Text("added_at", r.device.added_at));
        Q_TRY(o.Text("expires_at", expires_at));
        return o.Text("status", r.status);
      });
  if (!decoded) return decoded;
  // Unlike the other members, expires_at is required: absent or null leaves the string empty,
  // which is no date-time and fails below.
  std::optional<base::WallTime> expiry = base::ParseRFC3339(expires_at);
  if (!expiry) {
    return base::Fail(base::Errorf("decode pending expiry: %w",
                                   base::Errorf("%q is not an RFC 3339 date-time", expires_at)));
  }
  decoded->expires_at = *expiry;
  return decoded;
}

// Reads the error code and message key from a failed call's body as far as possible. A body that
// is empty, not JSON or of another shape gives an answer with its defaults instead of an error.
APIErrorBody ReadAPIError(std::string_view body) {
  APIErrorBody answer;
  // The cut comes before parsing: text after a short first value does no harm, but a value that
  // runs past the limit is cut off, fails to parse and gives the default answer.
  auto raw = FirstValue(body.substr(0, kErrorBodyLimit));
  if (!raw) return answer;
  auto object = AnswerObject::Read(*raw);
  if (!object) return answer;
  // A missing "error" member gives an empty object and passes; only one of another type, such as a
  // string, returns at the next check.
  auto error = object->Object("error");
  if (!error) return answer;
  // Each member on its own: one of the wrong type stays empty and leaves
  // the other.
  (void)error->Text("code", answer.code);
  (void)error->Text("msg_key", answer.msg_key);
  return answer;
}

}  // namespace quorlet::cmd::console
