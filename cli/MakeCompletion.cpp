// Writes the bash completion of vellum-check from its template and the
// table of the checker's options, so that the two cannot part:
//   vellum-check-completion TEMPLATE OUTPUT
#include "CheckOptions.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Aufruf: vellum-check-completion VORLAGE AUSGABE\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string script{std::istreambuf_iterator<char>(in), {}};
    if (!in && !in.eof()) {
        std::perror(argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << CompletionScript(script);
    out.close();
    if (!out) {
        std::perror(argv[2]);
        return 2;
    }
    return 0;
}
