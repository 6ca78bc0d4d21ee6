#pragma once

// A click on a meeting to its document drawn on screen, in the Qt Quick view the application
// shows, over a library of 10,000 meetings: the first open after launch (cold, a fresh process
// each time) and a later one (warm), each with its first Transcript tab.

// The parent's half: seeds the library, runs the child `runs` times and prints the BENCH lines.
int printDrawnDocumentFigures(const char* self, int runs);
// The library alone, into `folder`, for running the child by hand (under a profiler).
int seedDrawnDocumentLibrary(const char* folder);
// The child's half, run as `<self> --drawn <library folder>`: one launch, its figures on stdout.
int runDrawnDocumentChild(const char* libraryFolder);
