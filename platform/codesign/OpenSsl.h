#pragma once

// Owning handles for the OpenSSL objects this library passes around, and the one way it
// turns OpenSSL's error queue into a message.

#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/base/Owned.h"

namespace vorn::ossl {

void freeCertificateStack(STACK_OF(X509) * stack);

using Bio = Owned<BIO, BIO_free_all>;
using Certificate = Owned<X509, X509_free>;
using CertificateStack = Owned<STACK_OF(X509), freeCertificateStack>;
using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreContext = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;

// The oldest error in this thread's queue as one line ("unknown error" when it is
// empty), and the queue cleared so that a later failure does not report this one.
std::string takeError(const std::string& fallback = "unknown error");

// RFC 2253 text of a certificate's subject, control and non-ASCII bytes escaped, so a
// hostile name cannot do anything on a terminal.
std::string subjectText(const X509* certificate);

}  // namespace vorn::ossl
