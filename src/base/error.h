// Error values: failures are returned, never thrown across components.
//
// An Error carries its full text, the errors it wraps, an optional short code
// of a code domain ("trust_fork" of the trust codes) and the errno the OS gave.
// Copies share one immutable node, so a sentinel is identified by its node:
// Is(err, sentinel) walks everything err wraps, looking for that node.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::base {

// Names one family of short error codes. Declare one `inline const` instance
// per family; codes of different families never match each other.
struct CodeDomain {
  std::string_view name;
};

class Error {
 public:
  // A plain error with its text and nothing wrapped.
  explicit Error(std::string text);

  // An error whose text is `code` and which matches any error with the same
  // domain and code.
  static Error Code(const CodeDomain& domain, std::string code);

  // An error for an errno value; its text is the lower-case system message.
  static Error Errno(int err);

  // A sentinel that matches every error carrying errno `err`, so a wrapped
  // system error can be tested for "does not exist" and the like.
  static Error ErrnoClass(int err, std::string text);

  // A new error with `text` that wraps `causes`.
  static Error Wrap(std::string text, std::vector<Error> causes);

  const std::string& Text() const;
  const std::vector<Error>& Causes() const;
  // The code of this node when it belongs to `domain`, else empty.
  std::string_view CodeIn(const CodeDomain& domain) const;
  // The errno of this node, 0 when none.
  int ErrnoValue() const;
  // The file this node's operation failed on (PathError), empty when none.
  const std::string& PathValue() const;

  bool SameNode(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
  friend bool Is(const Error& err, const Error& target);
  friend Error PathError(std::string_view op, std::string_view path, int err);
};

// Reports whether err is target or wraps it, searching depth first:
// the same node; the same domain and code; or, for an ErrnoClass target,
// any node carrying its errno.
bool Is(const Error& err, const Error& target);

// The first code of `domain` in err or what it wraps, empty when none.
std::string_view FindCode(const Error& err, const CodeDomain& domain);

// The first errno in err or what it wraps, 0 when none.
int FindErrno(const Error& err);

// The path of the first PathError in err or what it wraps, empty when none.
std::string_view FindPath(const Error& err);

// Joins errors: texts separated by "\n", every error kept for matching.
Error Join(std::vector<Error> errors);

// Matches a missing file or directory wherever it is wrapped.
inline const Error kErrNotExist = Error::ErrnoClass(2, "file does not exist");
// Matches a full disk wherever it is wrapped.
inline const Error kErrNoSpace = Error::ErrnoClass(28, "no space left on device");

// "op path: <system message>" around Error::Errno(err), as file operations
// report; the path stays readable through FindPath.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace quorlet::base
