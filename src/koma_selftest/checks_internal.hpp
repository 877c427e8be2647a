// The self-test's pieces, shared between its files: the eleven checks, the versions the report
// names, and the console's character set.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace koma_selftest {

namespace fs = std::filesystem;

// What the checks that write files or run ffmpeg need.
struct CheckContext {
    fs::path work;                                            // the working folder
    std::function<std::optional<std::string>()> find_ffmpeg;  // never empty
    std::optional<fs::path> resources;                        // when running packaged
};

// A 600 × 840 white RGB page with three wide panels stacked top to bottom.
cv::Mat synthetic_page();

// The C++ runtime this program runs on, for the report's first line.
std::string runtime_version();

// Check 1's shown name: the libraries it loads.
std::string libraries_name();

// The checks, in the order they run; each returns its detail and throws on failure.
std::string check_libraries();
std::string check_font();
std::string check_panels();
std::string check_cutout(const CheckContext& c);
std::string check_bands();
std::string check_phone();
std::string check_vertical_card();
std::string check_qr_card();
std::string check_video(const CheckContext& c);
std::string check_mix(const CheckContext& c);
std::string check_effects();

// The console's character set from the user's locale; "" for UTF-8 (the plain C locale counts as
// UTF-8, since terminals today are and Japanese would otherwise never show).
std::string console_codeset();

// `text` (UTF-8) in `codeset` ("" for UTF-8: unchanged), each character the set cannot hold
// replaced by "?". A set iconv does not know leaves the text unchanged.
std::string to_console(std::string_view text, const std::string& codeset);

}  // namespace koma_selftest
