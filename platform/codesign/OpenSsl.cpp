/*
 * Frees certificate stacks and turns OpenSSL errors and subject names into plain strings.
 */
#include "platform/codesign/OpenSsl.h"

#include <openssl/err.h>

namespace vorn::ossl {

void freeCertificateStack(STACK_OF(X509) * stack)
{
    // Frees the certificates as well as the stack, so the stack must own each one it holds.
    sk_X509_pop_free(stack, X509_free);
}

std::string takeError(const std::string& fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr)
        return reason;
    // No reason text is known for this code, so its numeric form is given.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string subjectText(const X509* certificate)
{
    Bio out(BIO_new(BIO_s_mem()));
    if (!out)
        return {};
    const unsigned long flags = XN_FLAG_RFC2253 | ASN1_STRFLGS_ESC_MSB;
    if (X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, flags) < 0)
        return {};
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied out before the BIO is freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace vorn::ossl
