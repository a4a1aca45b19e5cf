// Error nodes: creation, wrapping with a prefix, and Is() through the causes.
#include "base/core/error.h"

namespace daze {

namespace {
// Builds the immutable nodes behind Error and searches them. A nil Error has no node, so message()
// and causes() return references to these two constants instead.
const std::string kNil = "<nil>";
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::Wrapping(std::string message, std::vector<Error> causes) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  for (auto& c : causes) {
    // Nil causes are dropped, so the stored list holds real errors only.
    if (c) node->causes.push_back(std::move(c));
  }
  return Error(std::move(node));
}

const std::string& Error::message() const { return node_ ? node_->message : kNil; }

const std::vector<Error>& Error::causes() const { return node_ ? node_->causes : kNoCauses; }

// Wrapping "EOF" with the prefix "read" gives "read: EOF", and Is still finds the original through
// the causes.
Error Wrap(const Error& cause, std::string_view prefix) {
  if (!cause) return cause;
  std::string msg;
  msg.reserve(prefix.size() + 2 + cause.message().size());
  msg.append(prefix).append(": ").append(cause.message());
  return Error::Wrapping(std::move(msg), {cause});
}

bool Is(const Error& err, const Error& target) {
  // Nil matches nil alone.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& c : err.causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace daze
