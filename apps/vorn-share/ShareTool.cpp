#include "apps/vorn-share/ShareTool.h"

#include "apps/vorn-share/ChildReads.h"
#include "apps/vorn-share/Presentation.h"
#include "platform/cli/ProgramArguments.h"
#include "platform/confine/Confinement.h"
#include "platform/confine/ConnectPorts.h"
#include "platform/confine/SystemPaths.h"
#include "platform/http/HttpTransfer.h"
#include "platform/i18n/Catalog.h"
#include "platform/journal/UserNote.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/DesktopSettingsRead.h"
#include "share/core/ItemTitle.h"
#include "share/core/Messages.h"
#include "share/core/OutsideText.h"
#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "share/intake/StandardInput.h"
#include "share/service/ServiceAccount.h"
#include "share/session/ShareSession.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace vorn {

namespace {

constexpr const char* kProgram = "vorn-share";

int usageFailure(const std::string& message)
{
    // Usage errors echo the arguments, which may hold anything.
    return vorn::usageFailure(kProgram, displayableText(message), commandText("Try 'vorn-share --help' for more information."));
}

// A safety step that can't be taken stops the share before anything is sent.
int safetyFailure(const std::string& message)
{
    std::cerr << "vorn-share: " << message << "; nothing was sent\n";
    return 1;
}

constexpr const char* kNoChildProcess = "no child process could be made";
// The variables that name the reads vorn-share hands over to the window program: each one's
// pipe and child.
constexpr const char* kKeyringReadVariable = "VORN_SHARE_KEYRING_READ";
constexpr const char* kSettingsReadVariable = "VORN_SHARE_SETTINGS_READ";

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

// The display a window would open on: Wayland's first, as GTK tries it first.
const char* displayName()
{
    const char* wayland = environmentValue("WAYLAND_DISPLAY");
    return wayland ? wayland : environmentValue("DISPLAY");
}

bool displayNamed()
{
    return displayName() != nullptr;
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
// Returns only when the program is missing or can't be started, with what the user is told.
std::string execWindowProgram(char** argv)
{
    auto program = windowProgram();
    if (!program)
        return commandText("%s was not found", kWindowProgramName);
    argv[0] = program->data();
    ::execv(program->c_str(), argv);
    std::string error = std::strerror(errno);
    return commandText("%s can't be started", kWindowProgramName) + ": " + error;
}

// Why no window came, when the user asked for one by having a display.
void reportTerminalInstead(const std::string& why)
{
    std::cerr << "vorn-share: " << commandText("the window can't be opened (%s); sharing in the terminal", why) << '\n';
}

// What each build puts in force, for --help and --version.
std::string confinementLines()
{
    std::string terminal = availableConfinement(false);
    std::string window = availableConfinement(true);
    // The labels follow the locale; what Landlock offers is named in its own terms, as in the
    // note of a run less confined than it could be.
    std::string text = commandText("confinement: %s", terminal) + "\n";
    if (window != terminal)
        text += commandText("confinement with a window: %s", window) + "\n";
    return text;
}

// The child is stopped outright after this long, however it is stuck (a display that never
// answers its connection, say); the reads themselves give up sooner.
constexpr unsigned kClipboardChildSeconds = 10;

// The clipboard is read in a child process: the toolkit starts threads when it opens the
// display, and those could not be confined afterwards. Nothing when no child could be made.
std::optional<ClipboardRead> readClipboardInChild(const WindowToolkit& toolkit)
{
    return readInChild<ClipboardRead>([&toolkit] {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(kClipboardChildSeconds);
        if (!toolkit.openDisplay())
            return ClipboardRead::of(false, {});
        return ClipboardRead::of(true, toolkit.readClipboard());
    });
}

// The user's desktop settings, read in a child for the same reason: GIO's settings store and
// its bus connection start threads of their own. The interface's keys only where GTK needs
// them from us (on Wayland); the dark preference on X11 too, which GTK reads nowhere.
std::optional<ChildRead> startSettingsRead()
{
    const bool interfaceKeys = desktopSettingsApply();
    // On X11 the child would cost the window's start some 10 ms (measured with bench/sheet)
    // for a preference that only a desktop session has.
    if (!interfaceKeys && !desktopSessionNamed())
        return std::nullopt;
    return ChildRead::start([interfaceKeys] { return DesktopSettingsRead {readDesktopSettings(interfaceKeys)}.encode(); });
}

// The settings from the read `started` already (by vorn-share, while this program loaded),
// else from one started now, while the window gets ready what it can.
std::string readSettingsInChild(const WindowToolkit& toolkit, std::optional<ChildRead> started)
{
    const bool handedOver = started.has_value();
    std::optional<ChildRead> read = handedOver ? std::move(started) : startSettingsRead();
    if (!read)
        return "";
    if (!handedOver && toolkit.prepareWindow)
        toolkit.prepareWindow();
    return DesktopSettingsRead::decode(read->finish(DesktopSettingsRead::kSlots)).text;
}

// What the clipboard holds as items: its files, else its picture, else its text.
std::vector<ShareItem> clipboardItems(const ClipboardContents& contents)
{
    std::vector<ShareItem> items;
    for (const auto& path : contents.files)
        items.push_back({sharedFile(path), path});
    if (items.empty() && contents.image)
        items.push_back({SharedImage {*contents.image}, "--clipboard"});
    if (items.empty() && contents.text)
        items.push_back({SharedText {*contents.text}, "--clipboard"});
    return items;
}

// The share as the product makes it, on the session's worker: the account the keyring holds,
// then each item in turn, over one connection. When there are none because the clipboard was
// asked for but gave nothing, that is what the user is told, rather than that the kind of item
// is not supported.
ShareWork shareWork(const Credentials& credentials, const std::vector<ShareItem>& items,
                    std::optional<std::string> clipboardProblem)
{
    return [&credentials, &items, clipboardProblem](const ShareReports& reports) {
        // A keyring out of reach is said as such: signing in again would not help. Without an
        // account the items are not even looked at.
        if (credentials.keyringUnavailable)
            return ShareOutcome::failed(localizedString("share.keyring_unavailable"));
        auto account = accountFromStoredValues(credentials.token, credentials.host);
        if (auto* refusal = std::get_if<ShareOutcome>(&account))
            return std::move(*refusal);
        if (items.empty())
            return ShareOutcome::failed(localizedString(clipboardProblem.value_or("share.unsupported")));
        ShareSender sender(std::get<ServiceAccount>(std::move(account)), reports.uploadProgress, reports.stop);
        return shareEach(sender, items, {reports.itemStarted, reports.itemEnded}, reports.stop);
    };
}

// What the sheet shows of each item.
std::vector<SheetItem> sheetItems(const std::vector<ShareItem>& items)
{
    std::vector<SheetItem> shown;
    for (const auto& item : items) {
        auto title = itemTitle(item);
        shown.push_back({std::move(title.name), std::move(title.mimeType), item.label});
    }
    return shown;
}

// The exit status a share ends with: a cancelled one as an interrupted command does.
int exitStatus(const std::optional<ShareEnding>& ending)
{
    if (ending && ending->cancelled)
        return 130;
    return ending && ending->sent ? 0 : 1;
}

// The credentials from the read `started` already, else from one started now. `meanwhile`
// runs in this process while the child reads. Nothing when no child could be made.
std::optional<Credentials> readCredentialsInChild(std::optional<ChildRead> started, const std::function<void()>& meanwhile)
{
    std::optional<ChildRead> read = started ? std::move(started) : startCredentialsRead();
    if (!read)
        return std::nullopt;
    if (meanwhile)
        meanwhile();
    return Credentials::decode(read->finish(Credentials::kSlots));
}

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

// A command line that can't be used, from a desktop (a file manager's action, a launcher):
// with a display and no terminal to read standard error, the window says what is wrong.
bool usageErrorInWindow(int argc, char** argv)
{
    if (!displayNamed() || ::isatty(STDERR_FILENO))
        return false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--no-gui")
            return false;
    }
    return true;
}

// Shows the usage error in the sheet, confined like any share though nothing is read or sent,
// and waits for OK; in the terminal when no window can be opened.
int showUsageError(char** argv, const WindowToolkit* toolkit, const std::string& message)
{
    if (!toolkit) {
        execWindowProgram(argv);
        return usageFailure(message);
    }
    auto desktopSettings = readSettingsInChild(*toolkit, std::nullopt);
    auto confinement = confine(confinementFor({}, {}, {}, true));
    if (!confinement.failure.empty())
        return usageFailure(message);
    toolkit->applySettings(desktopSettings);
    if (!toolkit->openDisplay())
        return usageFailure(message);
    auto presentation = makeWindowPresentation(*toolkit);
    auto session = ShareSession::create(presentation->sheet(), presentation->mainQueue(), {},
                                        [&](const ShareEnding& ended) { presentation->end(ended); });
    session->failBeforeStart(displayableText(message));
    presentation->attach(*session);
    presentation->run(*session);
    return 2;
}

}  // namespace

int runShareTool(int argc, char** argv, const WindowToolkit* toolkit)
{
    // A closed standard output must not turn a delivered share into a failure: the message
    // then goes unseen, and the exit status still tells.
    ::signal(SIGPIPE, SIG_IGN);
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        if (usageErrorInWindow(argc, argv))
            return showUsageError(argv, toolkit, usage->message);
        return usageFailure(usage->message);
    }
    const auto& line = std::get<CommandLine>(parsed);
    if (line.help)
        return printOut(usageText() + "\n" + confinementLines());
    if (line.version)
        return printVersion(kProgram, confinementLines());
    bool readsClipboard = readsSource(line, ShareSource::Kind::clipboard);
    bool wantsWindow = !line.noGui && displayNamed();
    std::optional<ChildRead> keyringRead;
    std::optional<ChildRead> settingsRead;
    if (toolkit) {
        keyringRead = ChildRead::takeHandedOver(kKeyringReadVariable);
        settingsRead = ChildRead::takeHandedOver(kSettingsReadVariable);
    }
    if (!toolkit && (wantsWindow || readsClipboard)) {
        // Loading the toolkit takes longer than reading the keyring or the desktop settings, so
        // they are read meanwhile: each read's child and pipe go over to the window program
        // with exec.
        keyringRead = startCredentialsRead();
        if (wantsWindow)
            settingsRead = startSettingsRead();
        if (keyringRead)
            keyringRead->handOver(kKeyringReadVariable);
        if (settingsRead)
            settingsRead->handOver(kSettingsReadVariable);
        auto why = execWindowProgram(argv);
        if (keyringRead)
            keyringRead->keepFromExec(kKeyringReadVariable);
        // Without the window nothing needs the settings.
        if (settingsRead)
            settingsRead->keepFromExec(kSettingsReadVariable);
        settingsRead.reset();
        if (readsClipboard)
            return usageFailure(commandText("--clipboard needs %s, which was not found", kWindowProgramName));
        // Without the window program the terminal serves as well.
        reportTerminalInstead(why);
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
        if (read->state == ClipboardRead::State::noDisplay)
            return usageFailure(commandText("--clipboard needs a display"));
        clipboard = std::move(read->contents);
        if (read->state == ClipboardRead::State::unreadable)
            clipboardProblem = "share.clipboard_unreadable";
        else if (clipboard.empty())
            clipboardProblem = "share.clipboard_empty";
    }
    // While the keyring child reads, this process gets on with what comes next: with a window,
    // the desktop settings where GTK can't read them (in a child of their own); in the terminal,
    // loading the HTTP library, which the request would wait for otherwise. With a window, both
    // were mostly read while the window program loaded, and the request loads the HTTP library
    // on its own thread while GTK maps the window.
    std::string desktopSettings;
    auto readCredentials = readCredentialsInChild(std::move(keyringRead), [&] {
        if (wantsWindow)
            desktopSettings = readSettingsInChild(*toolkit, std::move(settingsRead));
        else if (auto prepared = prepareHttpTransfers(); !prepared)
            std::cerr << "vorn-share: " << prepared.error() << '\n';
    });
    if (!readCredentials)
        return safetyFailure(std::string("the keyring can't be read in a process of its own: ") + kNoChildProcess);
    Credentials credentials = std::move(*readCredentials);

    // Everything the share takes from outside is in hand: arguments, standard input,
    // clipboard and credentials. What follows reads the shared items and talks to the
    // service, so this is where the process gives up every other access. Even without
    // credentials, so that a signed-out run is no less confined.
    auto confinement = confine(confinementFor(line, clipboard, credentials, wantsWindow));
    if (!confinement.failure.empty())
        return safetyFailure("the share can't be confined: " + confinement.failure);
    // The share goes on with what the kernel offers, but nobody should take it for fully confined.
    if (!confinement.missing.empty())
        noteForUser(kProgram, commandText("running less confined than it could be: %s", confinement.missing));

    if (wantsWindow)
        toolkit->applySettings(desktopSettings);
    bool windowOpened = wantsWindow && toolkit->openDisplay();
    if (wantsWindow && !windowOpened)
        reportTerminalInstead(commandText("no connection to the display %s", displayableText(displayName())));
    auto presentation = windowOpened ? makeWindowPresentation(*toolkit) : makeTerminalPresentation();
    auto items = shareItems(line.sources, standardInput, clipboardItems(clipboard));
    std::optional<ShareEnding> ending;
    auto session = ShareSession::create(presentation->sheet(), presentation->mainQueue(),
                                        shareWork(credentials, items, clipboardProblem), [&](const ShareEnding& ended) {
                                            ending = ended;
                                            presentation->end(ended);
                                        });
    session->setItems(sheetItems(items));
    presentation->attach(*session);
    if (!line.noProgress) {
        if (auto meter = presentation->progressView())
            session->setProgressView(std::move(meter));
    }
    presentation->run(*session);
    return exitStatus(ending);
}

void endProcess(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    std::exit(status);
#else
    ::_exit(status);
#endif
}

}  // namespace vorn
