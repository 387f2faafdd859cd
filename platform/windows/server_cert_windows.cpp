#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <memory>

#include "platform/server_cert.h"
#include "platform/windows/wide.h"

namespace bv {
namespace {

using Cert = std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)>;

// What is wrong with a chain, from its trust status; none when nothing is.
const char* chainFault(DWORD status) {
  if (status == 0) return nullptr;
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return "the server's certificate is not from an authority this computer trusts";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID)
    return "the server's certificate has expired or is not valid yet";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return "the server's certificate is not for a server";
  return "the server's certificate is refused";
}

}  // namespace

Error checkServerCertificate(void* schannelContext, const std::string& host) {
  PCCERT_CONTEXT got = nullptr;
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(schannelContext),
                              SECPKG_ATTR_REMOTE_CERT_CONTEXT, &got) != SEC_E_OK ||
      !got)
    return Error("the server sent no certificate");
  Cert cert(got, CertFreeCertificateContext);

  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The server's intermediates come in the certificate's own store. Revocation is left to
  // Schannel: Wine's policy fails any chain whose revocation servers are out of reach.
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &para, 0, nullptr,
                               &built))
    return lastError("check the server's certificate");
  Chain chain(built, CertFreeCertificateChain);
  // Checked here: Wine's policy below lets a chain that reaches no trusted root pass.
  if (const char* fault = chainFault(chain->TrustStatus.dwErrorStatus)) return Error(fault);

  std::wstring name = wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return lastError("check the server's certificate");
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
    return Error("the server's certificate is for another name");
  if (status.dwError != 0) return Error("the server's certificate is refused");
  return {};
}

}  // namespace bv
