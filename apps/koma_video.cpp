// The panel video from a terminal: `koma_video [folder] [--pdf file] [options]`.
#include "koma_video/cli.hpp"
#include "page_flip_video/cli_support.hpp"

int main(int argc, char** argv) {
    return koma_video::main(page_flip_video::cli::process_args(argc, argv));
}
