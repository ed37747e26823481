// The program a test executes with a read handed over: it takes the read back, waits for it and
// prints what came, one line a value ("-" for a missing one), and whether the variable was left.
//   vorn-child-read-receiver VARIABLE COUNT
#include "platform/confine/ReadInChild.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    auto read = vorn::ChildRead::takeHandedOver(argv[1]);
    std::printf("variable %s\n", std::getenv(argv[1]) ? "left" : "gone");
    if (!read) {
        std::printf("no read\n");
        return 0;
    }
    for (const auto& value : read->finish(std::strtoul(argv[2], nullptr, 10)))
        std::printf("%s\n", value ? value->c_str() : "-");
    return 0;
}
