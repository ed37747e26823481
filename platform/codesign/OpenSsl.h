#pragma once

// Owning handles for the OpenSSL objects this library passes around, and the one way it
// turns OpenSSL's error queue into a message.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vorn::ossl {

template <auto Free> struct Deleter {
    template <typename T> void operator()(T* object) const { Free(object); }
};

void freeCertificateStack(STACK_OF(X509) * stack);

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using CertificateStack = std::unique_ptr<STACK_OF(X509), Deleter<freeCertificateStack>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

// The oldest error in this thread's queue as one line ("unknown error" when it is
// empty), and the queue cleared so that a later failure does not report this one.
std::string takeError(const std::string& fallback = "unknown error");

// RFC 2253 text of a certificate's subject, control and non-ASCII bytes escaped, so a
// hostile name cannot do anything on a terminal.
std::string subjectText(const X509* certificate);

}  // namespace vorn::ossl
