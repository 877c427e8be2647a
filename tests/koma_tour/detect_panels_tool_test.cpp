// detect_panels on a mix of good and bad files: each bad one is told in Japanese, the others are
// still detected and printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hostile.hpp"
#include "fixtures/program.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DetectPanelsTool, ReportsEachBadFileAndGoesOnWithTheOthers) {
    const base::TempDir dir;
    const fs::path good = dir.path() / "P001.png";
    fixtures::write_image(good, fixtures::draw_page(fixtures::manga_layout(400, 600, 0), 1));
    const fs::path huge = dir.path() / "huge.png";
    fixtures::write_bytes(huge, fixtures::png_claiming(20000, 20000));
    const fs::path empty = dir.path() / "empty.jpg";
    fixtures::write_bytes(empty, "");
    const fs::path bad_name = dir.path() / "bad\xFF.png";
    fs::copy_file(good, bad_name);
    const fixtures::Fifo fifo(dir.path() / "pipe.png");
    const struct {
        fs::path path;
        const char* says;
    } bad[] = {
        {huge, "画像が大きすぎます"},
        {empty, "空のファイルです（empty.jpg）"},
        {bad_name, "ファイル名が UTF-8 ではない"},
        {dir.path() / "pipe.png", "ふつうのファイルではありません"},
        {dir.path(), "ふつうのファイルではありません"},
        {"/dev/zero", "ふつうのファイルではありません"},
        {dir.path() / "missing.png", "見つかりません"},
    };
    std::vector<std::string> args = {good.string()};
    for (const auto& b : bad) args.push_back(b.path.string());
    const fixtures::ProgramRun r = fixtures::run_program("detect_panels", args, 60.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    const auto json = nlohmann::json::parse(r.out);
    ASSERT_EQ(json.size(), 1u) << r.out;
    EXPECT_FALSE(json.at(good.string()).empty());
    for (const auto& b : bad) EXPECT_NE(r.err.find(b.says), std::string::npos) << b.path << r.err;
    // One line per bad file, none of it a library's English.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(std::size(bad)))
        << r.err;
    for (const char* english : {"bad_alloc", "OpenCV", "json", "error:"})
        EXPECT_EQ(r.err.find(english), std::string::npos) << r.err;
}

}  // namespace
