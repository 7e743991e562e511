// Error values: empty means success. An error has a message, an optional cause
// that stays reachable through wrapping, and an optional system code (errno).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace brevane::core {

class Error {
 public:
  Error() = default;  // success
  explicit Error(std::string message, int code = 0);

  // "<prefix>: <cause>", with the cause reachable by is().
  static Error wrap(std::string_view prefix, const Error& cause);
  // A new message that keeps `cause` reachable; the text is taken as given.
  static Error withCause(std::string message, const Error& cause);

  explicit operator bool() const { return node_ != nullptr; }  // true = failure
  bool ok() const { return node_ == nullptr; }
  const std::string& message() const;
  int code() const;  // errno of this link, 0 if none
  Error cause() const;

  // Identity: the very same error value (not just the same text).
  bool sameAs(const Error& other) const { return node_ && node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    int code = 0;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Walks the cause chain of `err`: true when one link is `target` itself.
bool is(const Error& err, const Error& target);
// Walks the cause chain of `err`: true when one link carries system code `code`.
bool hasCode(const Error& err, int code);

// "<what>: <system text>", system text in lower case as the platform words it.
Error systemError(std::string_view what, int code);
// strerror text with its first letter lower-cased ("no such file or directory").
std::string systemText(int code);

}  // namespace brevane::core
