// The page-flip video from a terminal: `page_flip_video [folder] [--pdf file] [options]`.
#include "cli/command.hpp"
#include "page_flip_video/flip_cli.hpp"

int main(int argc, char** argv) {
    return page_flip_video::main(cli::process_args(argc, argv));
}
