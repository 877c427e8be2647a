// Balloon lettering from a terminal: `typeset_bubbles (--image file | --image-dir folder) -y
// script.yaml`.
#include <string>
#include <vector>

#include "typeset_bubbles/typeset.hpp"

int main(int argc, char** argv) {
    return typeset_bubbles::main(std::vector<std::string>(argv + 1, argv + argc));
}
