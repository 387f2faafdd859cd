// Errors are values: empty on success, cheap to copy, may wrap a cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bv {

// A refusal or malformed answer of the service.
struct APIError {
  int64_t Status = 0;
  std::string Msg;

  // Whether repeating the same call may succeed.
  bool Retry() const;
};

// [[nodiscard]]: an error dropped on the floor is a fault; handle it or cast it to void.
class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with its own identity.
  explicit Error(std::string text);
  // A new error whose text is `text` and whose cause is `cause`.
  Error(std::string text, Error cause);
  // A service refusal; its text is the message.
  static Error api(int64_t status, std::string msg);

  bool ok() const { return !d_; }
  explicit operator bool() const { return d_ != nullptr; }  // true when there is an error

  const std::string& text() const;
  Error cause() const;
  // The APIError of this error or of the first error in its chain that is one.
  const APIError* apiError() const;
  // Same error value (identity, not text).
  bool same(const Error& other) const { return d_ == other.d_; }

 private:
  struct Data {
    std::string text;
    std::shared_ptr<const Data> cause;
    bool isAPI = false;
    APIError api;
  };
  explicit Error(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

// Whether err is target or wraps it anywhere in its chain.
bool is(const Error& err, const Error& target);

// "context: cause text", wrapping cause.
Error wrap(const Error& cause, const std::string& context);

// Shared values, recognised by identity.
extern const Error errNoInternet;    // "no internet connection"
extern const Error errNotConnected;  // "this computer is not connected"
extern const Error errStorageFull;   // "storage limit reached"
extern const Error errCanceled;      // "context canceled"
extern const Error errDeadline;      // "context deadline exceeded"

// A value together with the error that produced it; the value is only
// meaningful when err is empty.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  bool ok() const { return err.ok(); }
};

}  // namespace bv
