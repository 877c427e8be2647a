/*
 * Declares command-line options on a CLI11 parser and lists the page sources a command names. Each
 * option keeps the typed text and shows a Japanese type name in the help; number and choice
 * options also get a validator from cli_support. OptionAdder's constructor prepares the parser
 * before anything else, so the parser's option defaults reach every option added through it.
 */
#include "page_flip_video/cli_options.hpp"

#include <filesystem>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "page_flip_video/cli_support.hpp"

namespace page_flip_video::cli {

OptionAdder::OptionAdder(CLI::App& app) : app_(app) {
    prepare_parser(app_);
}

void OptionAdder::path(const char* name, std::string& v, const char* help) {
    app_.add_option(name, v, help)->type_name("パス");
}

void OptionAdder::text(const char* name, std::string& v, const char* help) {
    app_.add_option(name, v, help)->type_name("文字");
}

void OptionAdder::integer(const char* name, std::string& v, const char* help) {
    app_.add_option(name, v, help)->check(integer_check())->type_name("整数");
}

void OptionAdder::number(const char* name, std::string& v, const char* help) {
    app_.add_option(name, v, help)->check(decimal_check())->type_name("数");
}

void OptionAdder::choice(const char* name, std::string& v, const std::vector<std::string>& choices,
                         const char* help) {
    // The type name lists the choices: {"fade", "slide"} shows as "{fade,slide}".
    app_.add_option(name, v, help)
        ->check(choice_check(choices))
        ->type_name("{" + base::join(choices, ",") + "}");
}

void OptionAdder::flag(const char* name, bool& v, const char* help) {
    app_.add_flag(name, v, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

SourceList list_sources(const std::string& folder, const std::string& pdf) {
    // A missing folder or PDF comes out of the listing as a file-system error without saying
    // what the file was for.
    auto cannot_open = [](const std::string& what, const std::string& path,
                          const std::filesystem::filesystem_error& e) {
        // The error is built and returned rather than thrown, so each call site throws it itself,
        // for example "PDFを開けません: a.pdf（…）".
        return base::RunFailure(what + "を開けません: " + path + "（" +
                                base::describe_error(e.code()) + "）");
    };
    SourceList sources;
    // The folder's pages come first and the PDF's second; with neither given the list is empty.
    if (!folder.empty()) {
        try {
            sources.emplace_back(SOURCE_FOLDER, list_pages(folder));
        } catch (const std::filesystem::filesystem_error& e) {
            throw cannot_open("画像フォルダ", folder, e);
        }
    }
    if (!pdf.empty()) {
        try {
            sources.emplace_back(SOURCE_PDF, list_pdf_pages(pdf));
        } catch (const std::filesystem::filesystem_error& e) {
            throw cannot_open("PDF", pdf, e);
        }
    }
    return sources;
}

}  // namespace page_flip_video::cli
