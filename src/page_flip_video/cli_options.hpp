// Pieces both video command lines are built from: options declared with their Japanese type
// names and checks (values are kept as the texts typed and converted after parsing, so every
// complaint about them speaks Japanese), and the sources a command names, listed with messages
// that say which file could not be read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "page_flip_video/sources.hpp"

namespace page_flip_video::cli {

// Declares options on one parser; each keeps the text typed in `v`.
class OptionAdder {
public:
    // Prepares the parser (prepare_parser) for the options to come.
    explicit OptionAdder(CLI::App& app);
    void path(const char* name, std::string& v, const char* help = "");
    void text(const char* name, std::string& v, const char* help = "");
    void integer(const char* name, std::string& v, const char* help = "");
    void number(const char* name, std::string& v, const char* help = "");
    void choice(const char* name, std::string& v, const std::vector<std::string>& choices,
                const char* help = "");
    void flag(const char* name, bool& v, const char* help = "");

private:
    CLI::App& app_;
};

// ("画像フォルダ", its pages) when `folder` is given, then ("PDF", its pages) when `pdf` is.
// Throws base::RunFailure naming the folder or PDF that cannot be read.
SourceList list_sources(const std::string& folder, const std::string& pdf);

}  // namespace page_flip_video::cli
