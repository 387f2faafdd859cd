/*
 * Builds errors as shared, immutable nodes linked to their causes. Copies point to the same node,
 * which is why comparing pointers is enough to recognise the shared values at the end, even
 * through several wraps.
 */
#include "base/error.h"

namespace bv {

bool APIError::Retry() const {
  return Status == 0 || Status == 409 || Status == 410 || Status == 429 || Status >= 500;
}

Error::Error(std::string text) : Error(std::move(text), Error()) {}

Error::Error(std::string text, Error cause) {
  auto d = std::make_shared<Data>();
  d->text = std::move(text);
  d->cause = std::move(cause.d_);
  d_ = std::move(d);
}

Error Error::api(int64_t status, std::string msg) {
  auto d = std::make_shared<Data>();
  // Copied here because msg is moved away two lines below.
  d->text = msg;
  d->isAPI = true;
  d->api = APIError{status, std::move(msg)};
  return Error(std::move(d));
}

const std::string& Error::text() const {
  static const std::string empty;
  return d_ ? d_->text : empty;
}

Error Error::cause() const { return d_ ? Error(d_->cause) : Error(); }

const APIError* Error::apiError() const {
  for (const Data* d = d_.get(); d; d = d->cause.get())
    if (d->isAPI) return &d->api;
  return nullptr;
}

bool is(const Error& err, const Error& target) {
  // An empty target matches only success; the loop below never compares against it.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause())
    if (e.same(target)) return true;
  return false;
}

Error wrap(const Error& cause, const std::string& context) {
  // Success stays success, so a result can be wrapped without testing it first.
  if (!cause) return cause;
  return Error(context + ": " + cause.text(), cause);
}

const Error errNoInternet("no internet connection");
const Error errNotConnected("this computer is not connected");
const Error errStorageFull("storage limit reached");
const Error errCanceled("context canceled");
const Error errDeadline("context deadline exceeded");

}  // namespace bv
