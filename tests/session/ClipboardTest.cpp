// Reads the clipboard that another process owns, over a real X display. The test binary
// is also that other process: started with --own-clipboard KIND it takes the clipboard
// and keeps it until its standard input closes.
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/Display.h"
#include "tests/support/Facility.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vorn {
namespace {

std::string selfPath;

const std::string kText
    = "Gr\xC3\xBC\xC3\x9F"
      "e from the clipboard, %s {} intact";
// 3 x 2 pixels, straight RGBA; the last one half transparent.
const std::vector<std::uint8_t> kPixels = {
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 200, 150, 100, 255, 200, 100, 50, 128,
};

std::vector<std::string> ownedFiles()
{
    auto directory = std::filesystem::temp_directory_path() / "vorn-clipboard-test";
    return {(directory / "first file.txt").string(), (directory / "second.pdf").string()};
}

int ownClipboard(const std::string& kind)
{
    if (!openDisplay())
        return 1;
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    if (kind == "text") {
        gdk_clipboard_set_text(clipboard, kText.c_str());
    } else if (kind == "image") {
        GBytes* bytes = g_bytes_new(kPixels.data(), kPixels.size());
        GdkTexture* texture = gdk_memory_texture_new(3, 2, GDK_MEMORY_R8G8B8A8, bytes, 3 * 4);
        gdk_clipboard_set_texture(clipboard, texture);
        g_object_unref(texture);
        g_bytes_unref(bytes);
    } else if (kind == "files") {
        GSList* files = nullptr;
        for (const auto& path : ownedFiles())
            files = g_slist_append(files, g_file_new_for_path(path.c_str()));
        GdkFileList* list = gdk_file_list_new_from_list(files);
        gdk_clipboard_set(clipboard, GDK_TYPE_FILE_LIST, list);
        g_boxed_free(GDK_TYPE_FILE_LIST, list);
        g_slist_free_full(files, g_object_unref);
    }
    if (kind == "stuck") {
        // Takes the clipboard, then answers nothing at all, not even which formats it holds.
        gdk_clipboard_set_text(clipboard, kText.c_str());
        for (gint64 until = g_get_monotonic_time() + 200'000; g_get_monotonic_time() < until;)
            g_main_context_iteration(nullptr, FALSE);
        std::printf("ready\n");
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) { }
        return 0;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Serve requests for the clipboard until the test closes our standard input.
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    bool open = true;
    g_io_add_watch(
        input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel*, GIOCondition, gpointer data) -> gboolean {
            *static_cast<bool*>(data) = false;
            return G_SOURCE_REMOVE;
        },
        &open);
    while (open)
        g_main_context_iteration(nullptr, TRUE);
    g_io_channel_unref(input);
    return 0;
}

// Another process that owns the clipboard while it lives.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const char* kind)
    {
        // This process learns of the new owner's formats a moment later; wait for that,
        // or it would still see those of the owner before.
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        bool changed = false;
        gulong handler = g_signal_connect_swapped(clipboard, "changed", G_CALLBACK(+[](bool* flag) { *flag = true; }), &changed);
        start(kind);
        gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
        while (ready_ && std::strcmp(kind, "nothing") != 0 && !changed && g_get_monotonic_time() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        g_signal_handler_disconnect(clipboard, handler);
    }

    void start(const char* kind)
    {
        const char* argv[] = {selfPath.c_str(), "--own-clipboard", kind, nullptr};
        GError* error = nullptr;
        int out = -1;
        ready_ = g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid_,
                                          &in_, &out, nullptr, &error);
        if (!ready_) {
            g_clear_error(&error);
            return;
        }
        char line[16] = {};
        ready_ = read(out, line, sizeof line - 1) > 0 && std::strncmp(line, "ready", 5) == 0;
        close(out);
    }
    ~ClipboardOwner()
    {
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            g_spawn_close_pid(pid_);
        }
    }
    bool ready() const { return ready_; }

private:
    GPid pid_ = 0;
    int in_ = -1;
    bool ready_ = false;
};

class ClipboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!openDisplay())
            VORN_NEEDS("display", false, "a display: run through tests/session/with-display.sh");
    }
};

TEST_F(ClipboardTest, TextFromAnotherProgram)
{
    ClipboardOwner owner("text");
    ASSERT_TRUE(owner.ready());
    auto contents = readClipboard();
    EXPECT_TRUE(contents.files.empty());
    EXPECT_FALSE(contents.image);
    EXPECT_EQ(contents.text, kText);
}

TEST_F(ClipboardTest, AnImageComesAsStraightRgbaPixels)
{
    ClipboardOwner owner("image");
    ASSERT_TRUE(owner.ready());
    auto contents = readClipboard();
    ASSERT_TRUE(contents.image);
    EXPECT_EQ(contents.image->width, 3);
    EXPECT_EQ(contents.image->height, 2);
    ASSERT_EQ(contents.image->stride, 12);
    ASSERT_EQ(contents.image->rgba.size(), kPixels.size());
    for (std::size_t at = 0; at < kPixels.size(); ++at)
        EXPECT_NEAR(contents.image->rgba[at], kPixels[at], 2) << "byte " << at;
}

TEST_F(ClipboardTest, CopiedFilesComeAsTheirPaths)
{
    for (const auto& path : ownedFiles()) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    ClipboardOwner owner("files");
    ASSERT_TRUE(owner.ready());
    auto contents = readClipboard();
    EXPECT_EQ(contents.files, ownedFiles());
    std::filesystem::remove_all(std::filesystem::path(ownedFiles()[0]).parent_path());
}

// An owner that never answers holds the read up only for its time limit; what it holds is
// then unknown, which is not the same as empty.
TEST_F(ClipboardTest, AnOwnerThatNeverAnswersIsGivenUpOn)
{
    ClipboardOwner owner("stuck");
    ASSERT_TRUE(owner.ready());
    auto contents = readClipboard();
    EXPECT_FALSE(contents.complete);
    EXPECT_FALSE(contents.text);
}

TEST_F(ClipboardTest, AClipboardNobodyOwnsIsEmpty)
{
    {
        ClipboardOwner owner("nothing");
    }
    EXPECT_TRUE(readClipboard().empty());
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv)
{
    vorn::selfPath = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--own-clipboard") == 0)
        return vorn::ownClipboard(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
