#include "Application.h"
#include "ProgramStart.h"

// The program ignores its arguments; Qt may still read its own from argv.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    return RunVellum(app);
}
