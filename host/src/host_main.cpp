// zavo-host: loads plug-ins and runs a session file.
#include <cstdio>
int main(int argc, char** argv) {
    (void)argc; (void)argv;
    std::fprintf(stderr, "zavo-host: not ready yet\n");
    return 1;
}
