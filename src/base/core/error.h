// Errors as values.
//
// An Error is either nil (default-constructed, false in a boolean context) or a
// shared, immutable node with a message, the errors it wraps and an optional
// typed payload. Identity is the node itself: sentinels are Errors created once
// and compared with Is(), never by text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace daze {

class Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string message);
  // A new error whose text is `message` and which wraps `causes` (all of them
  // are visible to Is and As).
  static Error Wrapping(std::string message, std::vector<Error> causes);
  // A new error carrying a typed payload that As<T> finds.
  template <class T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {}) {
    auto node = std::make_shared<Node>();
    node->message = std::move(message);
    node->causes = std::move(causes);
    node->payload = std::make_shared<const T>(std::move(payload));
    node->payload_type = &typeid(T);
    return Error(std::move(node));
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool nil() const { return node_ == nullptr; }

  // The whole text; "<nil>" for no error.
  const std::string& message() const;
  const std::vector<Error>& causes() const;

  // Same identity (not the same text).
  bool operator==(const Error& other) const { return node_ == other.node_; }
  bool operator!=(const Error& other) const { return node_ != other.node_; }

  // The payload of this very node when it is of type T.
  template <class T>
  const T* payload() const {
    if (node_ && node_->payload_type && *node_->payload_type == typeid(T)) {
      return static_cast<const T*>(node_->payload.get());
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Wraps `cause` so that the text is prefix + ": " + cause's text. A nil cause
// gives nil.
Error Wrap(const Error& cause, std::string_view prefix);

// Formats the prefix with fmt and wraps: Wrapf(err, "blob: stat {}", path).
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  if (!cause) return cause;
  return Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

// A new error with a formatted text.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// True when `target` is `err` or anywhere in the tree of causes below it.
bool Is(const Error& err, const Error& target);

// The first payload of type T found walking the tree depth-first; the Error
// that carries it is stored in *holder when given.
template <class T>
const T* As(const Error& err, Error* holder = nullptr);

namespace detail {
template <class T>
const T* AsImpl(const Error& err, Error* holder) {
  if (!err) return nullptr;
  if (const T* p = err.payload<T>()) {
    if (holder) *holder = err;
    return p;
  }
  for (const Error& c : err.causes()) {
    if (const T* p = AsImpl<T>(c, holder)) return p;
  }
  return nullptr;
}
}  // namespace detail

template <class T>
const T* As(const Error& err, Error* holder) {
  return detail::AsImpl<T>(err, holder);
}

// Value-or-error. A Result always holds exactly one of the two.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), ok_(true) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)), ok_(false) {    // NOLINT
    if (!err_) err_ = Error::New("result: nil error");
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return err_; }

  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T&& operator*() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T value_or(T other) const& { return ok_ ? value_ : std::move(other); }

 private:
  T value_{};
  Error err_;
  bool ok_;
};

}  // namespace daze

#define DAZE_CONCAT_INNER(a, b) a##b
#define DAZE_CONCAT(a, b) DAZE_CONCAT_INNER(a, b)

// Returns the error of an expression that yields an Error.
#define DAZE_RETURN_IF_ERROR(expr)                      \
  do {                                                  \
    if (::daze::Error daze_err_ = (expr)) return daze_err_; \
  } while (0)

// Declares `lhs` from a Result, or returns its error.
#define DAZE_ASSIGN_OR_RETURN(lhs, expr)                          \
  auto DAZE_CONCAT(daze_res_, __LINE__) = (expr);                 \
  if (!DAZE_CONCAT(daze_res_, __LINE__).ok())                     \
    return DAZE_CONCAT(daze_res_, __LINE__).error();              \
  lhs = std::move(DAZE_CONCAT(daze_res_, __LINE__)).value()
