// ARGS.EXE [ARGUMENTS]: prints the arguments the runtime took from the command tail, one a line
// in brackets, after their count: "3 [a] [b] [c]" as "3\n[a]\n[b]\n[c]\n".
#include <stdio.h>

int main(int argc, char **argv) {
    printf("%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) printf("[%s]\n", argv[i]);
    return 0;
}
