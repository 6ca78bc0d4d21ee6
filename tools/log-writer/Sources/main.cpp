// tallyhollow-log <folder>: appends the application's diagnostics, read from standard input, to
// one file per UTC day in the folder. Ends when every writer of the pipe is gone.
#include "LogWriter.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallyhollow-log <folder>\n");
        return 2;
    }
    return logwriter::run(STDIN_FILENO, argv[1]);
}
