#pragma once

// The one owner for a handle from a C library: a unique_ptr that frees it with that library's
// own function, named once where the type is named.
//
//     using Bio = Owned<BIO, BIO_free_all>;
//     Owned<char, g_free> text(g_uri_unescape_string(...));
//
// The function takes the pointer (the library's own type, or void*); what it returns is
// dropped. unique_ptr never calls it with a null pointer.

#include <memory>

namespace vorn {

template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* object) const { Free(object); }
};

template <typename T, auto Free> using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vorn
