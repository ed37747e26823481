/* A small executable for the signing tests: once signed it must still run and say so. */
#include <stdio.h>

int main(int argc, char** argv)
{
    printf("signed program ran with %d argument%s\n", argc - 1, argc == 2 ? "" : "s");
    for (int i = 1; i < argc; ++i)
        printf("%s\n", argv[i]);
    return 0;
}
