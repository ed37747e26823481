// vorn-share: serves one share request made from its arguments, in a GTK sheet when a
// display is there, else in the terminal.

#include "apps/vorn-share/ShareTool.h"

int main(int argc, char** argv)
{
    vorn::endProcess(vorn::runShareTool(argc, argv, nullptr));
}
