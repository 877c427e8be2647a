#include "koma_tour/script.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "koma_tour/script_internal.hpp"

namespace {

namespace fs = std::filesystem;
using koma_tour::ScriptMap;

class ScriptFiles : public ::testing::Test {
protected:
    fs::path write(const fs::path& rel, const std::string& text) {
        const fs::path p = dir.path() / rel;
        fs::create_directories(p.parent_path());
        fixtures::write_bytes(p, text);
        return p;
    }
    base::TempDir dir;
};

const char* const TWO_PAGES = R"(page: 3
panels:
  - panel_id: p3-1
    camera: wide
    dialogue:
      - speaker: 太郎
        text: ああ
  - panel_id: p3-2
    dialogue:
      - text: "あい う"
      - just a line, not a mapping
---
page: 4
panels:
  - panel_id: p4-1
  - panel_id: p4-2
    dialogue: null
---
pages:
  - page: 9
    panels: [{dialogue: [{text: 無視}]}]
)";

TEST_F(ScriptFiles, CountsSpeechPerPanelWithoutWhiteSpace) {
    // Page 3: "ああ" and "あい う" (the space not counted); page 4: two panels without speech;
    // the "pages" list form is not the panel video's.
    EXPECT_EQ(koma_tour::load_script(write("script.yaml", TWO_PAGES)),
              (ScriptMap{{3, {2, 3}}, {4, {0, 0}}}));
    const std::string spaces = "page: 1\npanels:\n  - dialogue:\n      - text: \"a\u3000b\\n c\"\n";
    EXPECT_EQ(koma_tour::load_script(write("s2.yaml", spaces)), (ScriptMap{{1, {3}}}));
    EXPECT_TRUE(koma_tour::load_script(dir.path() / "missing.yaml").empty());
}

TEST_F(ScriptFiles, BrokenYamlIsReadLineByLine) {
    // The unclosed quote on page 2 breaks the YAML; the usual layout still gives the counts.
    const std::string text =
        "```yaml\n"
        "page: 1\n"
        "panels:\n"
        "- panel_id: 1\n"
        "  dialogue:\n"
        "    - speaker: A\n"
        "      text: \"こんにちは\"\n"
        "    - speaker: B\n"
        "      text: 'や あ'\n"
        "- panel_id: 2\n"
        "---   \n"
        "page: 2\n"
        "panels:\n"
        "- panel_id: 1\n"
        "  dialogue:\n"
        "    - speaker: C\n"
        "      text: \"閉じない\n"
        "      続きの行は数えない\n"
        "```\n";
    EXPECT_EQ(koma_tour::load_script(write("script.yaml", text)),
              (ScriptMap{{1, {7, 0}}, {2, {4}}}));
}

TEST(ScriptLines, ReadsBlocksPanelsAndTextLinesAsWritten) {
    const std::string text =
        "title: x\r\n"
        "page: 7 # comment\r\n"
        "text: before any panel is not counted\r\n"
        "- panel_id: a\r\n"
        "    text:   \"ab c\"  \r\n"
        "   - panel_id: indented is not a panel\r\n"
        "    text: 'de'\r\n"
        "---\r\n"
        "no page number here\r\n"
        "- panel_id: z\r\n"
        "---\r\n"
        " page: 8 indented is not a page line\r\n"
        "page: 9\r\n";
    EXPECT_EQ(koma_tour::_read_script_lines(text), (ScriptMap{{7, {5}}, {9, {}}}));
}

TEST_F(ScriptFiles, ByteOrderMarkAndBadEncodingOfABrokenScript) {
    // A mark before "page:" of a script that needs the line reading must not hide page 1.
    const std::string broken = "page: 1\n- panel_id: a\n  text: \"ab\n";
    EXPECT_EQ(koma_tour::load_script(write("bom.yaml", "\xEF\xBB\xBF" + broken)),
              (ScriptMap{{1, {2}}}));
    EXPECT_TRUE(koma_tour::load_script(write("latin1.yaml", "page: 1\xE9\n")).empty());
}

TEST_F(ScriptFiles, StructuredPagesBeforeAnErrorAreKeptAndLinePagesAdded) {
    // Page 6's second panel is not a mapping: the structured reading stops there but keeps
    // page 5 (written in flow style, which the line reading cannot see), and the line reading
    // adds page 6.
    const std::string text =
        "{page: 5, panels: [{dialogue: [{text: 五文字です}]}]}\n---\n"
        "page: 6\npanels:\n- panel_id: 1\n  text: ろく\n- just text\n";
    EXPECT_EQ(koma_tour::load_script(write("script.yaml", text)), (ScriptMap{{5, {5}}, {6, {2}}}));
}

TEST_F(ScriptFiles, CacheKeepsOneScriptAndRereadsAChangedFile) {
    const fs::path p = write("script.yaml", "page: 1\npanels: [{dialogue: [{text: abc}]}]\n");
    const auto first = koma_tour::load_script_cached(p);
    EXPECT_EQ(*first, (ScriptMap{{1, {3}}}));
    EXPECT_EQ(koma_tour::load_script_cached(p), first);  // the same stored reading

    fixtures::write_bytes(p, "page: 1\npanels: [{dialogue: [{text: abcd}]}]\n");
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(3));
    EXPECT_EQ(*koma_tour::load_script_cached(p), (ScriptMap{{1, {4}}}));
    EXPECT_TRUE(koma_tour::load_script_cached("")->empty());
    EXPECT_TRUE(koma_tour::load_script_cached(dir.path() / "none.yaml")->empty());
}

TEST_F(ScriptFiles, FindsTheScriptUpToTwoFoldersUp) {
    const fs::path deep = dir.path() / "a" / "b" / "c";
    fs::create_directories(deep);
    EXPECT_EQ(koma_tour::find_script(deep), fs::path());
    const fs::path s = write("a/script.yaml", "page: 1\n");
    EXPECT_EQ(koma_tour::find_script(deep), s);
    EXPECT_EQ(koma_tour::find_script(deep / ""), s);
    const fs::path nearer = write("a/b/c/script.yaml", "page: 1\n");
    EXPECT_EQ(koma_tour::find_script(deep), nearer);
}

TEST_F(ScriptFiles, TypesettingReadsBothShapesWithAndWithoutLineBreaks) {
    const std::string text =
        "```\n"
        "page: 1\n"
        "panels:\n"
        "  - panel_id: 1-1\n"
        "    dialogue:\n"
        "      - speaker: 太郎\n"
        "        text: \"まって\\nくれ \"\n"
        "        bubble_type: Shout\n"
        "      - text: \"  \"\n"
        "  - dialogue:\n"
        "      - text: 二つ目\n"
        "```\n"
        "---\n"
        "pages:\n"
        "  - page: 2\n"
        "    panels: [{panel_id: 7, dialogue: [{text: 頁リスト}]}]\n"
        "  - page: 3\n";
    const fs::path p = write("script.yaml", text);
    using koma_tour::Dialogue;
    EXPECT_EQ(koma_tour::load_dialogue(p, 1),
              (std::vector<Dialogue>{{"まってくれ", "太郎", "1-1"}, {"二つ目", "", std::nullopt}}));
    EXPECT_EQ(koma_tour::load_dialogue_typed(p, 1),
              (std::vector<Dialogue>{{"まって\nくれ", "太郎", "1-1", "Shout"},
                                     {"二つ目", "", std::nullopt, "Normal"}}));
    EXPECT_EQ(koma_tour::load_dialogue(p, 2), (std::vector<Dialogue>{{"頁リスト", "", "7"}}));
    EXPECT_EQ(koma_tour::load_dialogue(p, 3), std::vector<Dialogue>{});
    EXPECT_EQ(koma_tour::load_dialogue(p, 4), std::nullopt);
    EXPECT_THROW(koma_tour::load_dialogue(write("bad.yaml", "page: [1\n"), 1), base::InputError);
    EXPECT_THROW(koma_tour::load_dialogue(dir.path() / "none.yaml", 1), base::InputError);
}

TEST_F(ScriptFiles, ChapterFilePrefersPacingPlanAnywhere) {
    const fs::path images = dir.path() / "book" / "vol" / "pages";
    fs::create_directories(images);
    EXPECT_EQ(koma_tour::find_chapter_file({"", images}), fs::path());
    const fs::path chapters = write("book/vol/pages/chapters.json", "{}");
    EXPECT_EQ(koma_tour::find_chapter_file({images}), chapters);
    const fs::path pacing = write("book/pacing_plan.json", "{}");
    // The script's folder first, the image folder second: the pacing plan two levels above the
    // image folder still wins over the chapter file in it.
    EXPECT_EQ(koma_tour::find_chapter_file({images / "script.yaml", images}), pacing);
    EXPECT_EQ(koma_tour::find_chapter_file({dir.path() / "elsewhere" / "x" / "y"}), fs::path());
}

TEST_F(ScriptFiles, ChaptersFollowTheRunningPage) {
    using koma_tour::Chapter;
    using V = std::vector<Chapter>;
    struct Case {
        const char* json;
        V want;
        bool short_title = true;
    };
    const Case cases[] = {
        {R"({"chapters": [{"title": "第1話", "fixed_pages": 10}, {"title": "第2話", "fixed_pages": 8}]})",
         V{{1, "第1話"}, {11, "第2話"}}},
        // Skipped entry moves nothing; allocated pages decide where the next one starts;
        // an empty title is left out but still moves the running page.
        {R"({"chapters": [{"title": "a", "fixed_pages": 4, "allocated_pages": 6},
                          {"title": "skipped", "allocated_pages": 50},
                          {"title": " ", "fixed_pages": 2},
                          {"title": "b", "fixed_pages": 3, "allocated_pages": null},
                          {"title": "c", "start_page": 30, "fixed_pages": 1}]})",
         V{{1, "a"}, {9, "b"}, {30, "c"}}},
        {R"({"chapters": [{"title": "第1話　出会い\tの日", "start_page": 1}]})", V{{1, "第1話"}}},
        {R"({"chapters": [{"title": " 第1話　出会い ", "start_page": 1}]})",
         V{{1, "第1話　出会い"}}, false},
        {R"({"chapters": [{"title": "a", "start_page": 1}, 5]})", V{}},
        {R"({"chapters": [{"title": "a", "start_page": "1"}]})", V{}},
        {R"([{"title": "a", "start_page": 1}])", V{}},
        {R"({"chapters": )", V{}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const fs::path p = write("c" + std::to_string(i++) + ".json", c.json);
        EXPECT_EQ(koma_tour::load_chapters(p, c.short_title), c.want) << c.json;
    }
    EXPECT_TRUE(koma_tour::load_chapters(dir.path() / "none.json").empty());
}

TEST_F(ScriptFiles, ASyntaxErrorInALaterDocumentKeepsThePagesBeforeIt) {
    // Page 5 is in flow style, which the line reading cannot see; the unclosed list of page 6 is
    // a syntax error. Documents are read one by one, so page 5 stays, and the line reading adds
    // page 6 (no panel lines).
    const std::string text =
        "{page: 5, panels: [{dialogue: [{text: 五文字です}]}]}\n---\n"
        "---\n"  // an empty document does not end the reading
        "{page: 7, panels: [{dialogue: [{text: なな}]}]}\n---\n"
        "page: 6\npanels: [\n";
    EXPECT_EQ(koma_tour::load_script(write("script.yaml", text)),
              (ScriptMap{{5, {5}}, {6, {}}, {7, {2}}}));
    // A comma outside brackets is a syntax error too; the YAML parser alone would go on
    // reading empty documents at it for ever.
    for (const char* comma : {",", "[a],", "x: 1\n---\n, a\n"}) {
        const std::string page5 = "{page: 5, panels: [{dialogue: [{text: abc}]}]}\n---\n";
        const fs::path p = write("comma.yaml", page5 + comma);
        EXPECT_EQ(koma_tour::load_script(p), (ScriptMap{{5, {3}}})) << comma;
        EXPECT_THROW(koma_tour::load_dialogue(p, 5), base::InputError) << comma;
    }
}

// Nine lists of ten, each made of the one before: 10^9 texts from a few hundred bytes.
std::string alias_bomb() {
    std::string text = "page: 1\nl0: &l0 [ha, ha, ha, ha, ha, ha, ha, ha, ha, ha]\n";
    for (int i = 1; i < 9; ++i) {
        const std::string prev = "*l" + std::to_string(i - 1);
        text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) text += (k ? ", " : "") + prev;
        text += "]\n";
    }
    return text + "panels:\n- panel_id: 1\n  dialogue: [{text: *l8}, {text: ok}]\n";
}

TEST_F(ScriptFiles, AliasesAreRefusedAsAWholeWithoutExpandingThem) {
    // The video sees no script at all (not even the line reading's page 1); the typesetting
    // tool says why. Had the reading expanded the aliases, neither would come back.
    const fs::path bomb = write("bomb.yaml", alias_bomb());
    EXPECT_TRUE(koma_tour::load_script(bomb).empty());
    try {
        koma_tour::load_dialogue(bomb, 1);
        ADD_FAILURE() << "an alias was accepted";
    } catch (const base::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "台本（YAML）を読めません: 別名（*名前）は使えません");
    }
    // An anchor alone is plain data.
    const fs::path anchored =
        write("anchor.yaml", "page: 2\npanels:\n- dialogue: [{speaker: &s 太郎, text: はい}]\n");
    EXPECT_EQ(koma_tour::load_script(anchored), (ScriptMap{{2, {2}}}));
    EXPECT_EQ(koma_tour::load_dialogue(anchored, 2),
              (std::vector<koma_tour::Dialogue>{{"はい", "太郎", std::nullopt}}));
}

TEST_F(ScriptFiles, DeepNestingAndFilesThatAreNotRegularAreUnreadable) {
    // 100 000 nested lists in either style, after a page the line reading would find.
    const std::string flow =
        "page: 1\npanels:\n- panel_id: 1\n  camera: " + std::string(100000, '[') +
        std::string(100000, ']') + "\n";
    std::string block = "page: 1\npanels:\n- panel_id: 1\n  camera:\n";
    for (int i = 0; i < 100000; ++i) block += std::string(2 * (i % 200) + 4, ' ') + "-\n";
    // 64 levels are still read.
    std::string at_limit = "page: 3\npanels:\n- camera: ";
    at_limit += std::string(61, '[') + std::string(61, ']') + "\n  dialogue: [{text: abc}]\n";
    EXPECT_EQ(koma_tour::load_script(write("at_limit.yaml", at_limit)), (ScriptMap{{3, {3}}}));
    for (const std::string& text : {flow, block}) {
        const fs::path p = write("deep.yaml", text);
        EXPECT_TRUE(koma_tour::load_script(p).empty());
        EXPECT_THROW(koma_tour::load_dialogue(p, 1), base::InputError);
    }
    const std::string deep_json = R"({"chapters": [{"title": "a", "start_page": 1}], "x": )" +
                                  std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(koma_tour::load_chapters(write("chapters.json", deep_json)).empty());

    // A FIFO is refused without waiting for a writer.
    const fixtures::Fifo script(dir.path() / "fifo.yaml");
    EXPECT_TRUE(koma_tour::load_script(script.path()).empty());
    EXPECT_TRUE(koma_tour::load_script_cached(script.path())->empty());
    EXPECT_THROW(koma_tour::load_dialogue(script.path(), 1), base::InputError);
    const fixtures::Fifo chapters(dir.path() / "chapters_fifo.json");
    EXPECT_TRUE(koma_tour::load_chapters(chapters.path()).empty());
}

}  // namespace
