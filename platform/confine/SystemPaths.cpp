#include "platform/confine/SystemPaths.h"

#include <cstdlib>
#include <string_view>

namespace vorn {

namespace {

const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string userFolder(const char* variable, const char* fallbackUnderHome)
{
    if (const char* value = environmentValue(variable); value && value[0] == '/')
        return value;
    const char* home = environmentValue("HOME");
    return home ? std::string(home) + "/" + fallbackUnderHome : std::string();
}

}  // namespace

std::vector<std::string> systemReadOnlyPaths(bool forGui)
{
    std::vector<std::string> paths = {
        // Everything the distribution installed: libraries loaded late (name service, gconv,
        // GIO modules, image loaders), locale data and catalogs, shared-mime-info, time
        // zones, CA certificates. Listing its subtrees one by one would break with every
        // loader path and hide nothing, since no user data lives here.
        "/usr",
        "/lib",
        "/lib64",
        // The dynamic loader's cache, for libraries opened after confinement.
        "/etc/ld.so.cache",
        // Name resolution of the service's host.
        "/etc/nsswitch.conf",
        "/etc/hosts",
        "/etc/host.conf",
        "/etc/resolv.conf",
        "/etc/gai.conf",
        "/etc/services",
        "/etc/protocols",
        // TLS trust store and OpenSSL's configuration; the private keys below it are root's.
        "/etc/ssl",
        "/etc/pki",
        "/etc/localtime",
        // glibc and gettext read it through /usr/share/locale/locale.alias, a link to here.
        "/etc/locale.alias",
        // The process's own /proc entries (memory maps, limits, its threads), and the CPU
        // count that thread pools size themselves by.
        "/proc/self",
        "/sys/devices/system/cpu",
        // The program itself, wherever it runs from: sanitizer and crash reports read it to
        // name the functions on a stack.
        "/proc/self/exe",
    };
    if (!forGui)
        return paths;
    paths.insert(paths.end(),
                 {
                     // Font configuration and the system's font cache; without the cache
                     // fontconfig would scan every font on each start.
                     "/etc/fonts",
                     "/var/cache/fontconfig",
                     // Toolkit settings and the system-wide XDG configuration.
                     "/etc/gtk-4.0",
                     "/etc/xdg",
                     // Mesa's driver options, read when the renderer starts.
                     "/etc/drirc",
                     "/etc/glvnd",
                 });
    return paths;
}

std::vector<std::string> readableDevices()
{
    // Random bytes for UUIDs and TLS.
    return {"/dev/urandom", "/dev/random", "/dev/zero"};
}

std::vector<std::string> writableDevices()
{
    return {"/dev/null"};
}

// What the tool reads of the user's own folders: the user's additions to the MIME database,
// by which a file's kind is told; and for a window, the X server's authorization cookie,
// GTK settings and theme, fonts and their caches. None of them holds user data.
std::vector<std::string> userReadOnlyPaths(bool forGui)
{
    std::string data = userFolder("XDG_DATA_HOME", ".local/share");
    std::vector<std::string> paths;
    if (!data.empty())
        paths.push_back(data + "/mime");
    if (!forGui)
        return paths;
    if (const char* authority = environmentValue("XAUTHORITY"))
        paths.emplace_back(authority);
    if (const char* home = environmentValue("HOME")) {
        for (const char* name : {"/.Xauthority", "/.fonts", "/.icons", "/.themes"})
            paths.push_back(home + std::string(name));
    }
    if (auto config = userFolder("XDG_CONFIG_HOME", ".config"); !config.empty())
        paths.insert(paths.end(), {config + "/gtk-4.0", config + "/fontconfig"});
    if (!data.empty())
        paths.insert(paths.end(), {data + "/fonts", data + "/icons", data + "/themes"});
    if (auto cache = userFolder("XDG_CACHE_HOME", ".cache"); !cache.empty())
        paths.push_back(cache + "/fontconfig");
    return paths;
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build reads its suppression files when it checks for leaks at exit, after the
// confinement; the files named in its options stay readable. Only in such a build.
std::vector<std::string> sanitizerReadOnlyFiles()
{
    std::vector<std::string> files;
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* options = environmentValue(variable);
        std::string_view rest = options ? options : "";
        while (!rest.empty()) {
            auto end = rest.find(':');
            auto option = rest.substr(0, end);
            if (option.starts_with("suppressions="))
                files.emplace_back(option.substr(std::string_view("suppressions=").size()));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    return files;
}
#else
std::vector<std::string> sanitizerReadOnlyFiles()
{
    return {};
}
#endif

}  // namespace vorn
