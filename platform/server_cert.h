// The check of a TLS server's certificate that Schannel under Wine leaves out.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// Windows: whether the certificate an established Schannel connection (its CtxtHandle*) got
// leads to a root the system trusts, serves for a server and names host. Revocation is not
// looked at: on Windows Schannel asks the revocation servers itself.
Error checkServerCertificate(void* schannelContext, const std::string& host);

}  // namespace bv
