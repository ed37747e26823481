/*
 * Runs a small GTK window in a confined child process and checks that it still comes up and draws.
 * The parent makes a folder with a file the request does not name, then forks; the child is
 * confined first and only then starts the toolkit. A tick callback or a timeout ends the main
 * loop, and the checks after it read what the callback left in the shared Sheet.
 */
#include "platform/confine/Confinement.h"
#include "tests/confine/ConfinedChild.h"
#include "tests/support/Facility.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

// Lives on the child's stack for as long as the main loop runs; the tick callback writes the last
// two fields on the loop's own thread, so no lock is needed.
struct Sheet {
    GMainLoop* loop = nullptr;
    GtkWidget* label = nullptr;
    bool painted = false;
    int labelWidth = 0;
};

// The sheet is confined before the toolkit starts, so every thread GTK and Mesa start inherit
// the confinement; then it must still reach the display, load fonts and theme, and draw.
TEST(ConfinedSheet, StartsAndDrawsWhenConfinedBeforeTheToolkit)
{
    const char* display = std::getenv("DISPLAY");
    VORN_NEEDS("display", display && *display, "a display: run inside scripts/test-env");
    VORN_NEEDS("landlock", landlockAbi() > 0, availableConfinement());
    char folderTemplate[] = "/tmp/vorn-confine-sheet-XXXXXX";
    std::string folder = ::mkdtemp(folderTemplate);
    std::string other = folder + "/other.txt";
    std::ofstream(other) << "not chosen";
    ConfinementRequest request;
    request.forGui = true;

    std::string findings = inConfinedChild(request, [&](const ConfinementResult& result, Findings& found) {
        found.expect(result.filesConfined && result.unconfinedThreads == 0, result.description);
        // gtk_init_check returns false where gtk_init would end the process, so the finding still
        // reaches the parent.
        if (!gtk_init_check()) {
            found.expect(false, "GTK cannot open the display when confined");
            return;
        }
        Sheet sheet;
        sheet.loop = g_main_loop_new(nullptr, FALSE);
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 320, -1);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        sheet.label = gtk_label_new("Sending to Vorn…");
        gtk_box_append(GTK_BOX(box), spinner);
        gtk_box_append(GTK_BOX(box), sheet.label);
        gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("OK"));
        gtk_window_set_child(GTK_WINDOW(window), box);
        gtk_widget_add_tick_callback(
            sheet.label,
            +[](GtkWidget* label, GdkFrameClock*, gpointer data) -> gboolean {
                auto* sheet = static_cast<Sheet*>(data);
                // The label has no width until the window is laid out, so earlier frames keep the
                // callback installed.
                if (gtk_widget_get_width(label) <= 0)
                    return G_SOURCE_CONTINUE;
                sheet->painted = true;
                sheet->labelWidth = gtk_widget_get_width(label);
                g_main_loop_quit(sheet->loop);
                return G_SOURCE_REMOVE;
            },
            &sheet, nullptr);
        // Ends the loop well before inConfinedChild's two-minute limit, so a sheet that never
        // draws is reported by the checks below instead of being killed; painted is then still
        // false and labelWidth 0.
        g_timeout_add_seconds(
            60,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            sheet.loop);
        gtk_window_present(GTK_WINDOW(window));
        g_main_loop_run(sheet.loop);
        found.expect(sheet.painted, "the sheet never drew its label");
        found.expect(sheet.labelWidth > 40, "label drawn without glyphs: " + std::to_string(sheet.labelWidth));
        found.expect(::open(other.c_str(), O_RDONLY | O_CLOEXEC) < 0, "the sheet reads other files");
    });
    std::filesystem::remove_all(folder);
    EXPECT_EQ(findings, "");
}

}  // namespace
}  // namespace vorn
