#include "koma_tour/panels_file.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using koma_tour::HandPanels;

TEST(PanelsFile, ReadsEntriesAndWritesThemBackKeepingUnknownKeys) {
    const std::string text = R"({"note": "mine", "version": 1, "pages": {
        "P003.jpg": {"size": [600, 840], "hash": "abc", "panels": [[10, 20, 300, 400], [320.5, 20, 270, 400]], "by": "hand"},
        "P005.jpg": {"size": [600, 840], "hash": "def", "whole": true},
        "P007.jpg": {"size": [600, 840], "hash": "ghi", "panels": []}}})";
    koma_tour::PanelsFile f = koma_tour::parse_panels_file(text, "k.json");
    ASSERT_EQ(f.pages.size(), 3u);
    // A fraction of a pixel rounds half to even.
    EXPECT_EQ(f.pages.at("P003.jpg"),
              (HandPanels{{600, 840}, "abc", false, {{10, 20, 300, 400}, {320, 20, 270, 400}}}));
    EXPECT_EQ(f.pages.at("P005.jpg"), (HandPanels{{600, 840}, "def", true, {}}));
    EXPECT_TRUE(f.notes.empty());

    // P003 edited, P005 back to detection, P009 new: the unknown keys stay where they were.
    f.pages["P003.jpg"].panels.pop_back();
    f.pages.erase("P005.jpg");
    f.pages["P007.jpg"].whole = true;
    f.pages["P009.jpg"] = {{100, 200}, "0123", false, {{0, 0, 50, 60}, {50, 0, 50, 60}}};
    EXPECT_EQ(koma_tour::panels_file_text(f), R"({
  "note": "mine",
  "version": 1,
  "pages": {
    "P003.jpg": {
      "size": [600, 840],
      "hash": "abc",
      "panels": [
        [10, 20, 300, 400]
      ],
      "by": "hand"
    },
    "P007.jpg": {
      "size": [600, 840],
      "hash": "ghi",
      "whole": true
    },
    "P009.jpg": {
      "size": [100, 200],
      "hash": "0123",
      "panels": [
        [0, 0, 50, 60],
        [50, 0, 50, 60]
      ]
    }
  }
}
)");
    // What is written reads back as the same entries.
    EXPECT_EQ(koma_tour::parse_panels_file(koma_tour::panels_file_text(f), "k.json").pages,
              f.pages);
}

TEST(PanelsFile, ANewFileStartsWithItsVersion) {
    koma_tour::PanelsFile f;
    f.pages["P001.png"] = {{10, 20}, "h", true, {}};
    EXPECT_EQ(koma_tour::panels_file_text(f),
              "{\n  \"version\": 1,\n  \"pages\": {\n    \"P001.png\": {\n      \"size\": [10, "
              "20],\n      \"hash\": \"h\",\n      \"whole\": true\n    }\n  }\n}\n");
}

TEST(PanelsFile, BadFilesNameTheFileAndTheEntry) {
    struct Case {
        std::string text;
        const char* says;  // a piece of the message besides the file's name
    };
    const std::string ok = R"("size": [600, 840], "hash": "h")";
    const Case cases[] = {
        {"{\"pages\": ", "JSON として正しくありません"},
        {"[1, 2]", "全体が {…} ではありません"},
        {R"({"version": 2, "pages": {}})", "\"version\" が 1 ではありません"},
        {R"({"pages": []})", "\"pages\" が {…} ではありません"},
        {R"({"pages": {"P1.jpg": 5}})", "\"P1.jpg\" を読めません: オブジェクト"},
        {R"({"pages": {"P1.jpg": {"hash": "h", "whole": true}}})",
         "\"P1.jpg\" を読めません: \"size\" がありません"},
        {R"({"pages": {"P1.jpg": {"size": [600], "hash": "h", "whole": true}}})",
         "\"P1.jpg\" を読めません: \"size\" が [幅, 高さ]"},
        {R"({"pages": {"P1.jpg": {"size": [600, 0], "hash": "h", "whole": true}}})",
         "\"P1.jpg\" を読めません: \"size\" の幅と高さは 1 以上"},
        {R"({"pages": {"P1.jpg": {"size": ["600", 840], "hash": "h", "whole": true}}})",
         "\"P1.jpg\" を読めません: \"size\" の幅 が数ではありません"},
        {R"({"pages": {"P1.jpg": {"size": [600, 840], "whole": true}}})",
         "\"P1.jpg\" を読めません: \"hash\""},
        {R"({"pages": {"P1.jpg": {"size": [600, 840], "hash": 7, "whole": true}}})",
         "\"P1.jpg\" を読めません: \"hash\""},
        {R"({"pages": {"P1.jpg": {)" + ok + "}}}",
         "\"P1.jpg\" を読めません: \"panels\" も \"whole\": true もありません"},
        {R"({"pages": {"P1.jpg": {)" + ok + R"(, "whole": "yes"}}})",
         "\"P1.jpg\" を読めません: \"whole\" は true か false"},
        {R"({"pages": {"P1.jpg": {)" + ok + R"(, "panels": {}}}})",
         "\"P1.jpg\" を読めません: \"panels\" がリスト"},
        {R"({"pages": {"P1.jpg": {)" + ok + R"(, "panels": [[1, 2, 3]]}}})",
         "\"P1.jpg\" を読めません: \"panels\" の 1 番目 が [x, y, 幅, 高さ]"},
        {R"({"pages": {"P1.jpg": {)" + ok + R"(, "panels": [[0, 0, 9, 9], [1, null, 3, 4]]}}})",
         "\"P1.jpg\" を読めません: \"panels\" の 2 番目 の y が数ではありません"},
        {R"({"pages": {"P1.jpg": {)" + ok + R"(, "panels": [[1e300, 0, 3, 4]]}}})", "大きすぎます"},
    };
    for (const Case& c : cases) {
        try {
            koma_tour::parse_panels_file(c.text, "/m/koma_panels.json");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const base::InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("コマ割りファイル（/m/koma_panels.json）"), std::string::npos)
                << msg;
            EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        }
    }
}

TEST(PanelsFile, BoxesOutsideThePageAreClippedAndEmptyOnesDropped) {
    const koma_tour::PanelsFile f = koma_tour::parse_panels_file(
        R"({"pages": {"P1.jpg": {"size": [100, 200], "hash": "h", "panels":
            [[-10, 0, 50, 50], [0, 0, 0, 30], [90, 150, 30, 80], [300, 0, 10, 10], [5, 5, 20, 20]]}}})",
        "k.json");
    EXPECT_EQ(f.pages.at("P1.jpg").panels,
              (std::vector<cv::Rect>{{0, 0, 40, 50}, {90, 150, 10, 50}, {5, 5, 20, 20}}));
    ASSERT_EQ(f.notes.size(), 4u);
    EXPECT_EQ(f.notes[0],
              "k.json の \"P1.jpg\": \"panels\" の 1 番目 "
              "の枠がページからはみ出していたので、ページの中に切り詰めました");
    EXPECT_EQ(
        f.notes[1],
        "k.json の \"P1.jpg\": \"panels\" の 2 番目 の枠はページの中に何もないので外しました");
    EXPECT_NE(f.notes[3].find("4 番目 の枠はページの中に何もない"), std::string::npos);
}

TEST(PanelsFile, HandPanelsNeedTheSameFileAndFollowTheChoice) {
    base::TempDir dir;
    const fs::path page = dir.path() / "P001.png";
    fixtures::write_image(page, fixtures::solid_page(40, 30, {255, 255, 255}));
    const std::string hash = koma_tour::page_hash(page);
    EXPECT_EQ(hash, koma_tour::bytes_hash(base::read_file(page)));
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_NE(koma_tour::bytes_hash("a"), koma_tour::bytes_hash("b"));

    EXPECT_FALSE(koma_tour::hand_panels(page, ""));  // no panels file yet
    koma_tour::PanelsFile f;
    f.pages["P001.png"] = {{40, 30}, hash, false, {{0, 0, 20, 30}, {20, 0, 20, 30}}};
    koma_tour::write_panels_file(dir.path() / koma_tour::PANELS_FILE_NAME, f);
    EXPECT_EQ(koma_tour::hand_panels(page, ""), f.pages["P001.png"]);
    EXPECT_FALSE(koma_tour::hand_panels(page, "none"));

    // Another file named on its own is read in place of the folder's.
    f.pages["P001.png"].whole = true;
    const fs::path other = dir.path() / "other.json";
    koma_tour::write_panels_file(other, f);
    EXPECT_TRUE(koma_tour::hand_panels(page, other.string())->whole);

    // The page changed after its boxes were set: its entry no longer applies.
    fixtures::write_image(page, fixtures::solid_page(40, 30, {0, 0, 0}));
    fs::last_write_time(page, fs::last_write_time(page) + std::chrono::seconds(2));
    EXPECT_FALSE(koma_tour::hand_panels(page, ""));

    // A broken panels file is reported, not ignored.
    fixtures::write_bytes(other, "{oops");
    EXPECT_THROW(koma_tour::hand_panels(page, other.string()), base::InputError);
}

}  // namespace
