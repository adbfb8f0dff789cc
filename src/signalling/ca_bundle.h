// The public web PKI root certificates, taken from Debian's ca-certificates when the
// program is built, so that server certificates are checked the same way on every machine.
#pragma once

#include <string_view>

namespace vantaglide::signalling {

// The bundle in PEM form: many certificates, one after the other.
std::string_view ca_bundle_pem();

}  // namespace vantaglide::signalling
