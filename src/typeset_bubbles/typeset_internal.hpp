// Inside the module and for its tests: how the tool names its outputs and prints its report.
#pragma once

#include "typeset_bubbles/typeset.hpp"

namespace typeset_bubbles {

// How a report line is printed: "    ✓ #1 48px 2列 × 最大5字      「…」" or "    ✗ #2 {note}:
// 「…」", the text cut to 22 characters and "…".
std::string _report_text(const ReportLine& line);

// The annotated image's path: the output's stem + "_debug.png" beside the output.
std::filesystem::path _debug_path(const std::filesystem::path& out_path);

// The lettered page's default path: the image's stem + "_typeset.jpg" beside it.
std::filesystem::path _default_out(const std::filesystem::path& image);

}  // namespace typeset_bubbles
