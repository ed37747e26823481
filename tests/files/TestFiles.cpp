/*
 * Makes files and bytes with predictable contents, and redirects $TMPDIR for a scope. The variable
 * belongs to the whole process, so nested scopes have to end in reverse order.
 */
#include "tests/files/TestFiles.h"

#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::test {

TemporaryDirectoryScope::TemporaryDirectoryScope()
{
    // Copied before setenv, which may invalidate the pointer. The flag keeps a variable set to ""
    // apart from an unset one.
    if (const char* value = std::getenv("TMPDIR")) {
        saved_ = value;
        hadValue_ = true;
    }
    setenv("TMPDIR", dir_.path().c_str(), 1);
}

TemporaryDirectoryScope::~TemporaryDirectoryScope()
{
    if (hadValue_)
        setenv("TMPDIR", saved_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

void makeSparseFile(const std::string& path, std::uint64_t size)
{
    // O_TRUNC empties an older file first, so ftruncate only extends it with zeros.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot make " + path);
    close(fd);
}

std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        // Wraps at 32 bits. The top byte is taken because the low bits of such a generator repeat
        // soonest.
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string tinyPng()
{
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xee, 0x03, 0xfd,
        0x8b, 0x5f, 0x14, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    // The length is passed because the image holds zero bytes, which would end a C string.
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

}  // namespace vorn::test
