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
        {{"ftp://vorn.example/x"}, "no such file"},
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

TEST_F(CommandLineTest, ProvidersFollowTheSourcesWithTheClipboardInItsPlace)
{
    auto parsed = std::get<CommandLine>(parseCommandLine({"--text", "one", notes, "--clipboard", "https://vorn.example/", "-"}));
    auto clipboard = std::vector<std::shared_ptr<ItemProvider>> {makeTextProvider("clip 1"), makeTextProvider("clip 2")};
    auto providers = makeProviders(parsed.sources, "from stdin", clipboard);
    ASSERT_EQ(providers.size(), 6u);
    auto text = [](const ItemProvider& provider) {
        auto loaded = loadItem(provider, "public.plain-text");
        return loaded.item ? std::get<TextItem>(*loaded.item).text : "<error>";
    };
    EXPECT_EQ(text(*providers[0]), "one");
    EXPECT_TRUE(providers[1]->hasItemConformingToTypeIdentifier("public.file-url"));
    EXPECT_TRUE(providers[1]->hasItemConformingToTypeIdentifier("public.plain-text"));
    EXPECT_EQ(providers[1]->suggestedName(), "notes.txt");
    EXPECT_EQ(text(*providers[2]), "clip 1");
    EXPECT_EQ(text(*providers[3]), "clip 2");
    EXPECT_TRUE(providers[4]->hasItemConformingToTypeIdentifier("public.url"));
    EXPECT_FALSE(providers[4]->hasItemConformingToTypeIdentifier("public.plain-text"));
    EXPECT_EQ(text(*providers[5]), "from stdin");
}

}  // namespace
}  // namespace vorn
