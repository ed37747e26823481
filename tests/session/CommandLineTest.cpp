#include "share/intake/CommandLine.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

using Kind = ShareSource::Kind;

class CommandLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        notes = (directory / "notes.txt").string();
        spaced = (directory / "a b%.pdf").string();
        std::ofstream(notes) << "hello";
        std::ofstream(spaced) << "%PDF";
    }

    static std::vector<ShareSource> sources(std::initializer_list<std::string> arguments)
    {
        auto parsed = parseCommandLine(arguments);
        if (auto* usage = std::get_if<UsageError>(&parsed)) {
            ADD_FAILURE() << "usage error: " << usage->message;
            return {};
        }
        return std::get<CommandLine>(parsed).sources;
    }

    static std::string usageError(std::initializer_list<std::string> arguments)
    {
        auto parsed = parseCommandLine(arguments);
        auto* usage = std::get_if<UsageError>(&parsed);
        return usage ? usage->message : "";
    }

    test::TemporaryFolder folder;
    const std::filesystem::path& directory = folder.path();
    std::string notes;
    std::string spaced;
};

TEST_F(CommandLineTest, ItemsAndOptionsBecomeSourcesInTheirOrder)
{
    EXPECT_EQ(sources({notes, "--text", "hi there", "https://vorn.example/a?b=1", "--url", "HTTP://vorn.example/x", "-",
                       "--clipboard"}),
              (std::vector<ShareSource> {{Kind::file, notes},
                                         {Kind::text, "hi there"},
                                         {Kind::webLink, "https://vorn.example/a?b=1"},
                                         {Kind::webLink, "HTTP://vorn.example/x"},
                                         {Kind::standardInput, ""},
                                         {Kind::clipboard, ""}}));
    EXPECT_EQ(sources({"--text=a=b", "--url=http://h/"}),
              (std::vector<ShareSource> {{Kind::text, "a=b"}, {Kind::webLink, "http://h/"}}));
    // A file manager hands over escaped file:// URLs.
    EXPECT_EQ(sources({"file://" + directory.string() + "/a%20b%25.pdf"}), (std::vector<ShareSource> {{Kind::file, spaced}}));
}

TEST_F(CommandLineTest, RelativePathsAreMadeAbsoluteAndDashDashEndsOptions)
{
    std::ofstream(directory / "--text") << "a file with an awkward name";
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    auto parsed = sources({"notes.txt", "--", "--text"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(parsed, (std::vector<ShareSource> {{Kind::file, notes}, {Kind::file, (directory / "--text").string()}}));
}

TEST_F(CommandLineTest, AnythingElseIsAUsageError)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{(directory / "missing.txt").string()}, "no such file"},
        {{directory.string()}, "not a regular file"},
        {{"file://" + directory.string() + "/missing.txt"}, "no such file"},
        {{"file://otherhost/etc/hosts"}, "not a local file URL"},
        {{"ftp://vorn.example/x"}, "only http and https addresses can be shared: ftp://vorn.example/x"},
        {{"http://"}, "not a valid web address"},
        {{""}, "empty"},
        {{"--text"}, "--text needs"},
        {{"--url"}, "--url needs"},
        {{"--url", "not a url"}, "not a valid web address"},
        {{"--url", "file:///etc/hosts"}, "not a valid web address"},
        // --url takes what a bare item takes: http or https, with a host.
        {{"--url", "javascript:alert(1)"}, "not a valid web address"},
        {{"--url=data:text/html,<script>x</script>"}, "not a valid web address"},
        {{"--url", "http://"}, "not a valid web address"},
        {{"--url", "mailto:x@y.z"}, "not a valid web address"},
        {{"--bogus", notes}, "unknown option"},
        {{"--no-gui=yes", notes}, "takes no value"},
        {{"--no-progress=yes", notes}, "takes no value"},
        {{"-", "-"}, "only once"},
        {{"--clipboard", "--clipboard"}, "only once"},
        {{}, "nothing to share"},
        {{"--no-gui"}, "nothing to share"},
    };
    for (const auto& each : cases) {
        auto parsed = parseCommandLine(each.arguments);
        auto* usage = std::get_if<UsageError>(&parsed);
        ASSERT_TRUE(usage) << testing::PrintToString(each.arguments);
        EXPECT_NE(usage->message.find(each.says), std::string::npos) << usage->message;
    }
}

// Among several items, one that can't be shared keeps its place, with its reason, so that the
// others are still shared; alone it is the usage error above.
TEST_F(CommandLineTest, AmongSeveralItemsOneThatCantBeSharedKeepsItsPlace)
{
    auto missing = (directory / "missing.txt").string();
    auto parsed = parseCommandLine({notes, missing, directory.string(), "", "--text", "hi"});
    auto* line = std::get_if<CommandLine>(&parsed);
    ASSERT_TRUE(line);
    std::vector<ShareSource> expected {
        {Kind::file, notes},
        {Kind::unsharable, missing, "no such file: " + missing},
        {Kind::unsharable, directory.string(), "not a regular file: " + directory.string()},
        {Kind::unsharable, "", "an empty argument is not something to share"},
        {Kind::text, "hi"},
    };
    EXPECT_EQ(line->sources, expected);
    auto items = shareItems(line->sources, "");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(std::get<UnsharableItem>(items[1].content).reason, "no such file: " + missing);
    EXPECT_EQ(items[1].label, missing);
    // What is wrong with the command line itself stays a usage error.
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine({notes, "--bogus"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine({notes, "--url", "ftp://x/y"})));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine({notes, "ftp://vorn.example/x"})))
        << "an address of another kind is no file";
}

TEST_F(CommandLineTest, FlagsAreRead)
{
    auto parsed = parseCommandLine({"--no-gui", notes});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_TRUE(std::get<CommandLine>(parsed).noGui);
    EXPECT_FALSE(std::get<CommandLine>(parsed).noProgress);
    parsed = parseCommandLine({notes, "--no-progress"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_TRUE(std::get<CommandLine>(parsed).noProgress);
    EXPECT_FALSE(std::get<CommandLine>(parsed).noGui);
    for (const char* flag : {"--help", "-h", "--version"})
        EXPECT_TRUE(std::holds_alternative<CommandLine>(parseCommandLine({flag}))) << flag;
}

TEST_F(CommandLineTest, ItemsFollowTheSourcesWithTheClipboardInItsPlace)
{
    auto parsed = std::get<CommandLine>(parseCommandLine({"--text", "one", notes, "--clipboard", "https://vorn.example/", "-"}));
    std::vector<ShareItem> clipboard {{SharedText {"clip 1"}, "--clipboard"}, {SharedText {"clip 2"}, "--clipboard"}};
    auto items = shareItems(parsed.sources, "from stdin", clipboard);
    ASSERT_EQ(items.size(), 6u);
    auto text = [](const ShareItem& item) {
        const auto* shared = std::get_if<SharedText>(&item.content);
        return shared ? shared->text : "<not a text>";
    };
    EXPECT_EQ(text(items[0]), "one");
    EXPECT_EQ(items[0].label, "--text");
    const auto* file = std::get_if<SharedFile>(&items[1].content);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, notes);
    EXPECT_EQ(file->name, "notes.txt");
    EXPECT_EQ(file->mimeType, "text/plain");
    EXPECT_EQ(items[1].label, notes);
    EXPECT_EQ(text(items[2]), "clip 1");
    EXPECT_EQ(text(items[3]), "clip 2");
    const auto* link = std::get_if<WebLink>(&items[4].content);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->url.absoluteString(), "https://vorn.example/");
    EXPECT_EQ(text(items[5]), "from stdin");
    EXPECT_EQ(items[5].label, "-");
}

// A file's type is decided once, where it is handed over: by its name, else by its content.
TEST_F(CommandLineTest, AFilesTypeComesFromItsNameThenItsContent)
{
    struct Case {
        const char* name;
        std::string contents;
        const char* mimeType;
    };
    const Case cases[] = {
        {"talk.mp3", "not really audio", "audio/mpeg"},
        {"photo.png", "\x89PNG\r\n\x1a\n", "image/png"},
        {"report.pdf", "%PDF-1.7", "application/pdf"},
        {"no-extension", "%PDF-1.7\n", "application/pdf"},
        {"Budget 2025.xlsx", "x", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = (directory / c.name).string();
        test::writeFile(path, c.contents);
        auto shared = sharedFile(path);
        EXPECT_EQ(shared.name, c.name);
        EXPECT_EQ(shared.path, path);
        EXPECT_EQ(shared.mimeType, c.mimeType);
    }
}

}  // namespace
}  // namespace vorn
