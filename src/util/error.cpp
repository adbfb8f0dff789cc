#include "util/error.h"

#include <ostream>

namespace vantaglide {

Error Error::context(std::string outer) const& {
  Error wrapped(std::move(outer), kind_);
  wrapped.cause_ = std::make_shared<const Error>(*this);
  return wrapped;
}

Error Error::context(std::string outer) && {
  Error wrapped(std::move(outer), kind_);
  wrapped.cause_ = std::make_shared<const Error>(std::move(*this));
  return wrapped;
}

const Error& Error::root_cause() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

std::string Error::message() const {
  std::string out = context_;
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
    out += ": ";
    out += e->context_;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace vantaglide
