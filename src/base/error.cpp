/*
 * Builds errors as trees of shared nodes and searches them. A node is filled once and then held as
 * const, so copies of an Error can share it along with its text and causes. Is, FindCode,
 * FindErrno and FindPath test the error itself first and then its causes, depth first, so an outer
 * match wins over those beneath it.
 */
#include "base/error.h"

#include <cstring>

namespace quorlet::base {

// Fields left at their defaults mean absent: a null domain is no code, err 0 no errno, an empty
// path no path.
struct Error::Node {
  std::string text;
  std::vector<Error> causes;
  const CodeDomain* domain = nullptr;
  std::string code;
  int err = 0;
  bool errno_class = false;
  std::string path;
};

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error::Error(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node_ = std::move(node);
}

Error Error::Code(const CodeDomain& domain, std::string code) {
  auto node = std::make_shared<Node>();
  // A copy, because code itself is moved from below.
  node->text = code;
  node->domain = &domain;
  node->code = std::move(code);
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

namespace {

std::string SystemMessage(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text = msg ? msg : "unknown error";
  // "No such file or directory" gets a small first letter, so it reads on after a prefix; text
  // starting with two capitals is kept as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

Error Error::Errno(int err) {
  auto node = std::make_shared<Node>();
  node->text = SystemMessage(err);
  node->err = err;
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

// As a target of Is, this matches errors with the same err value, whereas one from Errno matches
// just copies of itself.
Error Error::ErrnoClass(int err, std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->err = err;
  node->errno_class = true;
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->causes = std::move(causes);
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

const std::string& Error::Text() const { return node_->text; }
const std::vector<Error>& Error::Causes() const { return node_->causes; }

std::string_view Error::CodeIn(const CodeDomain& domain) const {
  if (node_->domain == &domain) return node_->code;
  return {};
}

int Error::ErrnoValue() const { return node_->err; }
const std::string& Error::PathValue() const { return node_->path; }

bool Is(const Error& err, const Error& target) {
  const auto& t = *target.node_;
  const auto& n = *err.node_;
  // Errors made separately from the same text do not match here; a copy of kCanceled does, as it
  // shares the node.
  if (err.node_ == target.node_) return true;
  // Domains are compared by address, so the same code text in two families stays distinct.
  if (t.domain != nullptr && n.domain == t.domain && n.code == t.code) {
    return true;
  }
  if (t.errno_class && n.err == t.err) return true;
  for (const auto& cause : n.causes) {
    if (Is(cause, target)) return true;
  }
  return false;
}

// The view points into a node, so it is valid while an error holding that node lives.
std::string_view FindCode(const Error& err, const CodeDomain& domain) {
  if (auto code = err.CodeIn(domain); !code.empty()) return code;
  for (const auto& cause : err.Causes()) {
    if (auto code = FindCode(cause, domain); !code.empty()) return code;
  }
  return {};
}

int FindErrno(const Error& err) {
  if (err.ErrnoValue() != 0) return err.ErrnoValue();
  for (const auto& cause : err.Causes()) {
    if (int e = FindErrno(cause); e != 0) return e;
  }
  return 0;
}

std::string_view FindPath(const Error& err) {
  if (!err.PathValue().empty()) return err.PathValue();
  for (const auto& cause : err.Causes()) {
    if (auto path = FindPath(cause); !path.empty()) return path;
  }
  return {};
}

// Texts "a" and "b" become two lines. The errors stay on as causes, so Is still finds each of
// them; an empty list gives an empty text.
Error Join(std::vector<Error> errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors[i].Text();
  }
  return Error::Wrap(std::move(text), std::move(errors));
}

// For "open", "/x" and ENOENT the text is "open /x: no such file or directory". The errno stays on
// the cause, where FindErrno reaches it, and the path on the outer node.
Error PathError(std::string_view op, std::string_view path, int err) {
  Error cause = Error::Errno(err);
  std::string text;
  text.reserve(op.size() + path.size() + cause.Text().size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(cause.Text());
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  // Moved just now because the text above was built from it.
  node->causes = {std::move(cause)};
  node->path = std::string(path);
  return Error(std::shared_ptr<const Error::Node>(std::move(node)));
}

}  // namespace quorlet::base
