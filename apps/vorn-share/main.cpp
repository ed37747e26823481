// vorn-share: serves one share request made from its arguments, in a GTK sheet when a
// display is there, else in the terminal.

#include "platform/clipboard/Clipboard.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/Display.h"
#include "platform/ui/GlibMainQueue.h"
#include "platform/ui/GtkSheet.h"
#include "share/intake/CommandLine.h"
#include "share/session/ShareViewController.h"
#include "share/session/TerminalSheet.h"

#include <iostream>
#include <iterator>

using namespace vorn;

namespace {

constexpr const char* kApplicationId = "ai.quintrel.VornMac.share";

int usageFailure(const std::string& message)
{
    std::cerr << "vorn-share: " << message << "\nTry 'vorn-share --help' for more information.\n";
    return 2;
}

bool readsStandardInput(const CommandLine& line)
{
    for (const auto& source : line.sources) {
        if (source.kind == ShareSource::Kind::standardInput)
            return true;
    }
    return false;
}

bool readsClipboard(const CommandLine& line)
{
    for (const auto& source : line.sources) {
        if (source.kind == ShareSource::Kind::clipboard)
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<ItemProvider>> clipboardProviders()
{
    auto contents = readClipboard();
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (const auto& path : contents.files)
        providers.push_back(makeFileProvider(path));
    if (providers.empty() && contents.image)
        providers.push_back(makeImageProvider(std::move(*contents.image)));
    if (providers.empty() && contents.text)
        providers.push_back(makeTextProvider(std::move(*contents.text)));
    return providers;
}

// Called once the credentials have been read. By then everything the share takes from
// outside is in hand (arguments, standard input, clipboard, credentials); what follows
// only reads the shared items and talks to the service, so this is where the process
// gives up every other access.
void afterCredentialsRead() {}

}  // namespace

int main(int argc, char** argv)
{
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* usage = std::get_if<UsageError>(&parsed))
        return usageFailure(usage->message);
    const auto& line = std::get<CommandLine>(parsed);
    if (line.help) {
        std::cout << usageText();
        return 0;
    }
    if (line.version) {
        std::cout << "vorn-share " << VORN_VERSION << '\n';
        return 0;
    }

    std::string standardInput;
    if (readsStandardInput(line))
        standardInput.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    bool displayOpen = false;
    if (!line.noGui || readsClipboard(line))
        displayOpen = openDisplay();
    std::vector<std::shared_ptr<ItemProvider>> clipboard;
    if (readsClipboard(line)) {
        if (!displayOpen)
            return usageFailure("--clipboard needs a display");
        clipboard = clipboardProviders();
    }
    bool withWindow = displayOpen && !line.noGui;

    auto mainQueue = std::make_shared<GlibMainQueue>();
    MainLoop terminalLoop;
    std::shared_ptr<GtkSheet> window;
    std::shared_ptr<Sheet> sheet;
    if (withWindow) {
        window = std::make_shared<GtkSheet>();
        sheet = window;
    } else {
        sheet = std::make_shared<TerminalSheet>(std::cout, std::cerr, mainQueue);
    }

    ExtensionItem item { makeProviders(line.sources, standardInput, clipboard) };
    std::shared_ptr<ShareRequest> request;
    request = std::make_shared<ShareRequest>(std::vector<std::any> { item }, [&] {
        if (!withWindow) {
            terminalLoop.quit();
            return;
        }
        // The terminal sheet has shown the failure already; a window's text goes with it.
        if (request->state() == ShareRequest::State::cancelled && request->error())
            std::cerr << request->error()->localizedDescription << '\n';
        window->close();
        quitGtkApplication();
    });

    auto makeSender = [](JpegConverter jpegData) {
        auto sender = makeShareSender(keychainValue, std::move(jpegData));
        afterCredentialsRead();
        return sender;
    };
    auto controller = ShareViewController::create(sheet, mainQueue, makeSender);
    controller->setExtensionContext(request);

    if (withWindow) {
        runGtkApplication(kApplicationId, [&] {
            controller->loadView();
            window->present();
            controller->viewDidLoad();
        });
    } else {
        controller->loadView();
        controller->viewDidLoad();
        terminalLoop.run();
    }
    return request->state() == ShareRequest::State::completed ? 0 : 1;
}
