/*
 * Errors are immutable nodes shared by pointer, each holding a message, a system code and a link
 * to its cause. Wrapping puts a new node in front, so is() and hasCode() walk the chain.
 */
#include "core/error.h"

#include <cctype>
#include <cstring>

namespace brevane::core {

Error::Error(std::string message, int code)
    : node_(std::make_shared<const Node>(Node{std::move(message), code, nullptr})) {}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.message();
  return withCause(std::move(text), cause);
}

Error Error::withCause(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), 0, cause.node_}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

int Error::code() const { return node_ ? node_->code : 0; }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  // An empty target matches only success; otherwise links are compared by node identity, so a
  // separately built error with the same text never matches.
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

bool hasCode(const Error& err, int code) {
  for (Error e = err; e; e = e.cause()) {
    if (e.code() == code) return true;
  }
  return false;
}

std::string systemText(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  // Only the first byte is lowered: "No such file or directory" becomes "no such file or
  // directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error systemError(std::string_view what, int code) {
  std::string text(what);
  text += ": ";
  text += systemText(code);
  return Error(std::move(text), code);
}

}  // namespace brevane::core
