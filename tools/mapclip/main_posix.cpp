// The program's entry on Linux: the arguments are bytes, and ClipMap takes
// them as they are (UTF-8).
#include <string>
#include <vector>

#include "mapclip/program.h"

int main(int argc, char** argv) {
    return mapclip::cli::RunProgram(std::vector<std::string>(argv, argv + argc));
}
