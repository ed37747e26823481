#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The share tool confines itself once it knows what one share needs, before it loads an item
// or sends a request, so that a fault in a parser cannot reach the user's other files or open
// other connections. Landlock binds the calling thread and the threads it starts later; call
// confine() while the process runs no other threads (read the keyring with
// readInChildProcess, start GTK afterwards): threads started earlier are asked to confine
// themselves too, but those that block every signal cannot be reached.

namespace vorn {

// What the share tool may still touch once it has read its arguments and credentials.
struct ConfinementRequest {
    // The files of the request, read-only; their folders stay closed. A folder named here is
    // readable beneath it.
    std::vector<std::string> readOnlyFiles;
    // Further read-only trees, such as the program's own message catalogs.
    std::vector<std::string> readOnlyDirs;
    // The only TCP ports the process may connect to: the service's and the proxy's.
    std::vector<std::uint16_t> tcpConnectPorts;
    // Opens what the GTK sheet needs besides: fonts, their caches and toolkit settings, and
    // abstract Unix sockets, since libxcb reaches the X server through one first and gives
    // up when it is refused rather than missing.
    bool forGui = false;
    // The highest Landlock ABI to use; lower than the kernel's only to test older kernels.
    int maxAbi = 1 << 30;
};

struct ConfinementResult {
    int abi = 0;  // Landlock ABI in force; 0 when Landlock is not in force
    bool filesConfined = false;  // ABI 1 and later
    bool networkConfined = false;  // ABI 4 and later: TCP connect and bind
    bool signalsScoped = false;  // ABI 6 and later: no signals to processes outside
    bool abstractSocketsScoped = false;  // ABI 6 and later, not for the GTK sheet
    bool noNewPrivileges = false;
    std::size_t unconfinedThreads = 0;  // threads started earlier that could not be reached
    // Why the process is less confined than the kernel allows: the kernel offers Landlock but
    // the ruleset could not be made or put in force, a thread could not be reached, or
    // no-new-privileges could not be set. Empty when all the kernel offers is in force. The
    // caller must not go on otherwise.
    std::string failure;
    // One line for humans, e.g. "Landlock ABI 7: files read-only, TCP connect to ports
    // 8080, 3128, abstract sockets and signals scoped".
    std::string description;
    // What the whole confinement needs and this kernel lacks, for the user to be told, e.g.
    // "kernel offers no Landlock" or "Landlock ABI 3 lacks TCP connect rules (ABI 4),
    // device ioctl rules (ABI 5), signal and abstract socket scoping (ABI 6)". Empty when
    // the kernel offers all of it.
    std::string missing;
};

// Applies the confinement to the whole process, with the best Landlock ABI the kernel
// offers, and sets no-new-privileges. Irreversible. What the kernel does not offer is left
// out, and the result says what is in force; what it offers but refuses to apply is a
// failure (see ConfinementResult::failure).
[[nodiscard]] ConfinementResult confine(const ConfinementRequest& request);

// What confine() would put in force on this kernel, e.g. "Landlock ABI 7 (files, TCP
// connect, abstract sockets and signals)" or "none: kernel offers no Landlock".
std::string availableConfinement(bool forGui = false);

// The Landlock ABI this kernel offers; 0 when it offers none.
int landlockAbi();

}  // namespace vorn
