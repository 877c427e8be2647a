// The panel video from a terminal: `koma_video [folder] [--pdf file] [options]`.
#include "cli/command.hpp"
#include "koma_video/cli.hpp"

int main(int argc, char** argv) {
    return koma_video::main(cli::process_args(argc, argv));
}
