#include "apps/vorn-share/ShareTool.h"

#include "platform/confine/Confinement.h"
#include "platform/confine/ConnectPorts.h"
#include "platform/confine/ReadInChild.h"
#include "platform/i18n/Catalog.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/GlibMainQueue.h"
#include "share/intake/CommandLine.h"
#include "share/intake/StandardInput.h"
#include "share/session/Messages.h"
#include "share/session/OutsideText.h"
#include "share/session/ShareViewController.h"
#include "share/session/StatusLineProgress.h"
#include "share/session/TerminalMeter.h"
#include "share/session/TerminalSheet.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace vorn {

namespace {

constexpr const char* kTokenAccount = "session_token";
constexpr const char* kHostAccount = "api_host";

int usageFailure(const std::string& message)
{
    // Usage errors echo the arguments, which may hold anything.
    std::cerr << "vorn-share: " << displayableText(message) << '\n'
              << commandText("Try 'vorn-share --help' for more information.") << '\n';
    return 2;
}

// A safety step that can't be taken stops the share before anything is sent.
int safetyFailure(const std::string& message)
{
    std::cerr << "vorn-share: " << message << "; nothing was sent\n";
    return 1;
}

constexpr const char* kNoChildProcess = "no child process could be made";

bool readsSource(const CommandLine& line, ShareSource::Kind kind)
{
    for (const auto& source : line.sources) {
        if (source.kind == kind)
            return true;
    }
    return false;
}

const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool displayNamed()
{
    return environmentValue("DISPLAY") || environmentValue("WAYLAND_DISPLAY");
}

// The window program: next to this one (the build tree, or both in the same folder), else in
// the libexec folder of the installation this one belongs to.
std::optional<std::string> windowProgram()
{
    std::error_code error;
    auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error)
        return std::nullopt;
    for (const auto& candidate :
         {folder / kWindowProgramName, (folder / VORN_LIBEXEC_FROM_BIN / kWindowProgramName).lexically_normal()}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// Hands the run, arguments and all, to the window program. Done before anything is read,
// so that the program that shares is the one that reads standard input and confines itself.
// Returns only when the program is missing or can't be started.
void execWindowProgram(char** argv)
{
    auto program = windowProgram();
    if (!program)
        return;
    argv[0] = program->data();
    ::execv(program->c_str(), argv);
}

// What each build puts in force, for --help and --version.
std::string confinementLines()
{
    std::string terminal = availableConfinement(false);
    std::string window = availableConfinement(true);
    std::string text = "confinement: " + terminal + "\n";
    if (window != terminal)
        text += "confinement with a window: " + window + "\n";
    return text;
}

// How the child's read of the clipboard went.
constexpr const char* kClipboardRead = "read";
constexpr const char* kClipboardNoDisplay = "no display";
constexpr const char* kClipboardTimedOut = "timed out";
// The child is stopped outright after this long, however it is stuck (a display that never
// answers its connection, say); the reads themselves give up sooner.
constexpr unsigned kClipboardChildSeconds = 10;

// The clipboard crosses from the child that read it as four values: how the read went, the
// file paths (NUL-separated), the image (its three dimensions, then its pixels) and the text.
OptionalValues encodeClipboard(bool displayOpen, const ClipboardContents& contents)
{
    OptionalValues values(4);
    if (!displayOpen) {
        values[0] = kClipboardNoDisplay;
        return values;
    }
    values[0] = contents.complete ? kClipboardRead : kClipboardTimedOut;
    if (!contents.files.empty()) {
        std::string files;
        for (const auto& path : contents.files)
            files.append(path).push_back('\0');
        values[1] = std::move(files);
    }
    if (contents.image) {
        const ImageValue& image = *contents.image;
        std::int32_t dimensions[3] = {image.width, image.height, image.stride};
        std::string encoded(reinterpret_cast<const char*>(dimensions), sizeof dimensions);
        encoded.append(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
        values[2] = std::move(encoded);
    }
    values[3] = contents.text;
    return values;
}

enum class ClipboardState { read, noDisplay, unreadable };
struct ClipboardRead {
    ClipboardState state = ClipboardState::unreadable;
    ClipboardContents contents;
};

ClipboardContents decodeClipboardContents(OptionalValues values)
{
    ClipboardContents contents;
    if (values[1]) {
        const std::string& files = *values[1];
        for (std::size_t at = 0; at < files.size();) {
            std::size_t end = files.find('\0', at);
            if (end == std::string::npos)
                end = files.size();
            contents.files.push_back(files.substr(at, end - at));
            at = end + 1;
        }
    }
    std::int32_t dimensions[3];
    if (values[2] && values[2]->size() >= sizeof dimensions) {
        std::memcpy(dimensions, values[2]->data(), sizeof dimensions);
        ImageValue image;
        image.width = dimensions[0];
        image.height = dimensions[1];
        image.stride = dimensions[2];
        image.rgba.assign(values[2]->begin() + sizeof dimensions, values[2]->end());
        contents.image = std::move(image);
    }
    contents.text = std::move(values[3]);
    return contents;
}

ClipboardRead decodeClipboard(OptionalValues values)
{
    // No answer at all: the child failed or was stopped.
    if (!values[0] || *values[0] == kClipboardTimedOut)
        return {};
    if (*values[0] == kClipboardNoDisplay)
        return {ClipboardState::noDisplay, {}};
    return {ClipboardState::read, decodeClipboardContents(std::move(values))};
}

// The clipboard is read in a child process: the toolkit starts threads when it opens the
// display, and those could not be confined afterwards. Nothing when no child could be made.
std::optional<ClipboardRead> readClipboardInChild(const WindowToolkit& toolkit)
{
    auto values = readInChildProcess(4, [&toolkit] {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(kClipboardChildSeconds);
        if (!toolkit.openDisplay())
            return encodeClipboard(false, {});
        return encodeClipboard(true, toolkit.readClipboard());
    });
    if (!values)
        return std::nullopt;
    return decodeClipboard(std::move(*values));
}

// The user's desktop settings, read in a child for the same reason: GIO's settings store
// starts a thread of its own.
std::string readSettingsInChild(const WindowToolkit& toolkit)
{
    auto values = readInChildProcess(1, [&toolkit] { return OptionalValues {toolkit.readSettings()}; });
    return values ? (*values)[0].value_or("") : "";
}

std::vector<std::shared_ptr<ItemProvider>> clipboardProviders(const ClipboardContents& contents)
{
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (const auto& path : contents.files)
        providers.push_back(makeFileProvider(path));
    if (providers.empty() && contents.image)
        providers.push_back(makeImageProvider(*contents.image));
    if (providers.empty() && contents.text)
        providers.push_back(makeTextProvider(*contents.text));
    return providers;
}

// The request's attachments, each with the name the user knows it by: the path or address
// given, "-", "--text", or, from the clipboard, the file or "--clipboard".
struct Attachments {
    std::vector<std::shared_ptr<ItemProvider>> providers;
    std::vector<std::string> names;
};

Attachments attachmentsOf(const CommandLine& line, const std::string& standardInput, const ClipboardContents& clipboard)
{
    Attachments attachments;
    const auto fromClipboard = clipboardProviders(clipboard);
    for (const auto& source : line.sources) {
        auto providers = makeProviders({source}, standardInput, fromClipboard);
        for (std::size_t i = 0; i < providers.size(); ++i) {
            std::string name;
            switch (source.kind) {
            case ShareSource::Kind::file:
            case ShareSource::Kind::webLink:
                name = source.value;
                break;
            case ShareSource::Kind::text:
                name = "--text";
                break;
            case ShareSource::Kind::standardInput:
                name = "-";
                break;
            case ShareSource::Kind::clipboard:
                name = i < clipboard.files.size() ? clipboard.files[i] : "--clipboard";
                break;
            }
            attachments.providers.push_back(std::move(providers[i]));
            attachments.names.push_back(std::move(name));
        }
    }
    return attachments;
}

// Which attachment decided the share, written by the share's worker before it hands the
// outcome to the main thread, read there once the request has ended.
struct ShareRecord {
    std::optional<std::size_t> deciding;
};

// The share as the sender makes it, attachment by attachment, noting which one decided it.
// When none could be sent and the clipboard was asked for but gave nothing, that is what the
// user is told, rather than that the kind of item is not supported.
ShareOperation recordingShare(std::shared_ptr<ShareRecord> record, std::optional<std::string> clipboardProblem)
{
    return [record, clipboardProblem](const ShareSender& sender, const std::vector<ExtensionItem>& items) {
        std::size_t index = 0;
        for (const auto& item : items) {
            for (const auto& provider : item.attachments.value_or(std::vector<std::shared_ptr<ItemProvider>> {})) {
                std::size_t at = index++;
                if (!provider)
                    continue;
                if (auto outcome = sender.shareAttachment(*provider)) {
                    record->deciding = at;
                    return std::move(*outcome);
                }
            }
        }
        if (clipboardProblem)
            return ShareOutcome::failed(localizedString(*clipboardProblem));
        return ShareOutcome::failed(localizedString("share.unsupported"));
    };
}

// One share sends one attachment: the first that can be sent. The others are named, so that
// nobody takes them for sent.
void reportUnsent(const Attachments& attachments, const ShareRecord& record)
{
    if (attachments.names.size() < 2 || !record.deciding)
        return;
    for (std::size_t i = 0; i < attachments.names.size(); ++i) {
        if (i != *record.deciding)
            std::cerr << "vorn-share: " << commandText("not sent: %s", displayableText(attachments.names[i])) << '\n';
    }
}

// Both credentials, read the way the sender reads them: the address only when there is a
// token. The keyring is read in a child process, since GDBus leaves its worker thread
// running, which could not be confined afterwards.
struct Credentials {
    std::optional<std::string> token;
    std::optional<std::string> host;
};

// Nothing when no child could be made.
std::optional<Credentials> readCredentialsInChild()
{
    auto values = readInChildProcess(2, [] {
        OptionalValues read(2);
        Keychain keychain;
        read[0] = keychain.value(kTokenAccount);
        if (read[0])
            read[1] = keychain.value(kHostAccount);
        return read;
    });
    if (!values)
        return std::nullopt;
    return Credentials {std::move((*values)[0]), std::move((*values)[1])};
}

std::string userFolder(const char* variable, const char* fallbackUnderHome)
{
    if (const char* value = environmentValue(variable); value && value[0] == '/')
        return value;
    const char* home = environmentValue("HOME");
    return home ? std::string(home) + "/" + fallbackUnderHome : std::string();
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

ConfinementRequest confinementFor(const CommandLine& line, const ClipboardContents& clipboard, const Credentials& credentials,
                                  bool forGui)
{
    ConfinementRequest request;
    for (const auto& source : line.sources) {
        if (source.kind == ShareSource::Kind::file)
            request.readOnlyFiles.push_back(source.value);
    }
    request.readOnlyFiles.insert(request.readOnlyFiles.end(), clipboard.files.begin(), clipboard.files.end());
    auto sanitizer = sanitizerReadOnlyFiles();
    request.readOnlyFiles.insert(request.readOnlyFiles.end(), sanitizer.begin(), sanitizer.end());
    // The message catalogs, which live under /usr only when the tool was installed there.
    if (auto catalogs = Catalog("vorn-share").directory(); !catalogs.empty())
        request.readOnlyDirs.push_back(catalogs);
    auto user = userReadOnlyPaths(forGui);
    request.readOnlyDirs.insert(request.readOnlyDirs.end(), user.begin(), user.end());
    // Without both credentials no request is sent, so no connection is needed at all.
    if (credentials.token && credentials.host)
        request.tcpConnectPorts = serviceConnectPorts(*credentials.host);
    request.forGui = forGui;
    return request;
}

}  // namespace

int runShareTool(int argc, char** argv, const WindowToolkit* toolkit)
{
    // A closed standard output must not turn a delivered share into a failure: the message
    // then goes unseen, and the exit status still tells.
    ::signal(SIGPIPE, SIG_IGN);
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* usage = std::get_if<UsageError>(&parsed))
        return usageFailure(usage->message);
    const auto& line = std::get<CommandLine>(parsed);
    if (line.help) {
        std::cout << usageText() << '\n' << confinementLines();
        return 0;
    }
    if (line.version) {
        std::cout << "vorn-share " << VORN_VERSION << '\n' << confinementLines();
        return 0;
    }
    bool readsClipboard = readsSource(line, ShareSource::Kind::clipboard);
    bool wantsWindow = !line.noGui && displayNamed();
    if (!toolkit && (wantsWindow || readsClipboard)) {
        execWindowProgram(argv);
        if (readsClipboard)
            return usageFailure(commandText("--clipboard needs %s, which was not found", kWindowProgramName));
        // Without the window program the terminal serves as well.
        wantsWindow = false;
    }

    std::string standardInput;
    if (readsSource(line, ShareSource::Kind::standardInput))
        standardInput = readMessageText(STDIN_FILENO);

    ClipboardContents clipboard;
    std::optional<std::string> clipboardProblem;
    if (readsClipboard) {
        auto read = readClipboardInChild(*toolkit);
        if (!read)
            return safetyFailure(std::string("the clipboard can't be read in a process of its own: ") + kNoChildProcess);
        if (read->state == ClipboardState::noDisplay)
            return usageFailure(commandText("--clipboard needs a display"));
        clipboard = std::move(read->contents);
        if (read->state == ClipboardState::unreadable)
            clipboardProblem = "share.clipboard_unreadable";
        else if (clipboard.empty())
            clipboardProblem = "share.clipboard_empty";
    }
    auto readCredentials = readCredentialsInChild();
    if (!readCredentials)
        return safetyFailure(std::string("the keyring can't be read in a process of its own: ") + kNoChildProcess);
    Credentials credentials = std::move(*readCredentials);
    std::string desktopSettings;
    if (wantsWindow)
        desktopSettings = readSettingsInChild(*toolkit);

    // Everything the share takes from outside is in hand: arguments, standard input,
    // clipboard and credentials. What follows reads the shared items and talks to the
    // service, so this is where the process gives up every other access. Even without
    // credentials, so that a signed-out run is no less confined.
    auto confinement = confine(confinementFor(line, clipboard, credentials, wantsWindow));
    if (!confinement.failure.empty())
        return safetyFailure("the share can't be confined: " + confinement.failure);

    bool withWindow = wantsWindow && toolkit->openDisplay();
    if (withWindow)
        toolkit->applySettings(desktopSettings);
    // A terminal keeps the printed message, so it needs no pause before the request ends.
    std::shared_ptr<MainQueue> mainQueue;
    if (withWindow)
        mainQueue = std::make_shared<GlibMainQueue>();
    else
        mainQueue = std::make_shared<TerminalMainQueue>();
    MainLoop terminalLoop;
    WindowToolkit::Window window;
    bool windowDestroyed = false;
    std::shared_ptr<Sheet> sheet;
    if (withWindow) {
        window = toolkit->makeWindow();
        sheet = window.sheet;
    } else {
        sheet = std::make_shared<TerminalSheet>(std::cout, std::cerr, mainQueue);
    }

    auto attachments = attachmentsOf(line, standardInput, clipboard);
    ExtensionItem item {attachments.providers};
    std::shared_ptr<ShareRequest> request;
    request = std::make_shared<ShareRequest>(std::vector<std::any> {item}, [&] {
        if (!withWindow) {
            terminalLoop.quit();
            return;
        }
        // The terminal sheet has shown the failure already; a window's text goes with it,
        // and so does a success that no window could show.
        if (request->state() == ShareRequest::State::cancelled && request->error())
            std::cerr << request->error()->localizedDescription << '\n';
        else if (windowDestroyed)
            std::cerr << window.shownText() << '\n';
        window.close();
        toolkit->quit();
    });

    // The controller builds the sender as it always does; the keyring was read already.
    auto makeSender = [&credentials](JpegConverter jpegData) {
        auto stored = [&credentials](const std::string& account) -> std::optional<std::string> {
            if (account == kTokenAccount)
                return credentials.token;
            if (account == kHostAccount)
                return credentials.host;
            return std::nullopt;
        };
        return makeShareSender(stored, std::move(jpegData));
    };
    auto record = std::make_shared<ShareRecord>();
    auto controller = ShareViewController::create(sheet, mainQueue, makeSender, recordingShare(record, clipboardProblem));
    controller->setExtensionContext(request);
    if (withWindow) {
        window.onClose([&controller] { controller->closeRequested(); },
                       [&controller, &windowDestroyed] {
                           windowDestroyed = true;
                           controller->viewDestroyed();
                       });
    }
    // A meter only where someone watches it: never into a script's pipe or a log.
    if (!line.noProgress && withWindow)
        controller->setProgressView(std::make_shared<StatusLineProgress>(sheet));
    else if (!line.noProgress && ::isatty(STDERR_FILENO))
        controller->setProgressView(std::make_shared<TerminalMeter>(std::cerr));

    if (withWindow) {
        toolkit->run([&] {
            controller->loadView();
            window.present();
            controller->viewDidLoad();
        });
    } else {
        controller->loadView();
        controller->viewDidLoad();
        terminalLoop.run();
    }
    reportUnsent(attachments, *record);
    return request->state() == ShareRequest::State::completed ? 0 : 1;
}

}  // namespace vorn
