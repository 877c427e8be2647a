/*
 * Tests the table that defines every control and the Controls store built from it. The table's key
 * order is the order of the stored settings file, so its size and several positions are pinned.
 * Controls hands out text and flag handles by key, refuses keys of the wrong kind with
 * std::out_of_range, tells watchers of every write, and reset writes every default back.
 */
#include "koma_gui/controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using koma_gui::ControlKind;
using koma_gui::Controls;

TEST(ControlTable, KeysAreUniqueAndInTheSettingsFileOrder) {
    std::vector<std::string> keys;
    for (const auto& d : koma_gui::control_table()) keys.push_back(d.key);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // The count must change whenever a control is added or removed.
    ASSERT_EQ(keys.size(), 78u);
    // The stored file follows this order; spot the places where it is not grouped by tab.
    EXPECT_EQ(keys.front(), "folder");
    // Keys added later come after the others, so older files read as before.
    EXPECT_EQ(keys.end()[-4], "out");
    EXPECT_EQ(keys.end()[-3], "detect");
    EXPECT_EQ(keys.back(), "read_speed");
    auto at = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k); };
    EXPECT_EQ(at("phone_out") + 1, at("header_skip"));  // the band skips follow the phone frame
    EXPECT_EQ(at("outro_url") + 1, at("outro_on"));     // both QR texts before the last card
    EXPECT_EQ(at("adv_on") + 1, at("voice"));
}

TEST(ControlTable, DefaultsOfEachKind) {
    const Controls v;
    struct Case {
        const char* key;
        const char* text;
    } texts[] = {{"sel", "all"},
                 {"count", "30"},
                 {"panel_sec", "1.0"},
                 {"trans_sec", "0.35"},
                 {"panel_action", "スライド（読む向きに滑り込む）"},
                 {"page_action", "暗転（一瞬、黒を挟む）"},
                 {"header_font", "標準（源暎アンチック）"},
                 {"size", "縦型 1080×1920（SNS）"},
                 {"seed", ""},
                 {"duck_lv", "mid"}};
    for (const auto& c : texts) EXPECT_EQ(v.text(c.key).get(), c.text) << c.key;
    for (const char* on : {"use_dir", "keep_first", "zoom_on", "script_on", "header_outline",
                           "duck_on", "voice_doors"}) {
        EXPECT_TRUE(v.flag(on).get()) << on;
    }
    for (const char* off : {"use_pdf", "same_action", "header_on", "phone_on", "adv_on"}) {
        EXPECT_FALSE(v.flag(off).get()) << off;
    }
}

TEST(ControlTable, UnknownKeysAndWrongKindsAreRefused) {
    Controls v;
    EXPECT_THROW(v.text("nope"), std::out_of_range);
    // fps is a text control, so asking for it as a flag throws.
    EXPECT_THROW(v.flag("fps"), std::out_of_range);  // a text
    EXPECT_THROW(v.text("adv_on"), std::out_of_range);
}

TEST(ControlTable, WatchersHearEveryWriteAndResetRestoresDefaults) {
    Controls v;
    std::vector<std::string> heard;
    v.watch_all([&](const std::string& key) { heard.push_back(key); });
    v.text("fps").set("24");
    v.flag("adv_on").set(true);
    // A write that leaves the value as it was still notifies the watcher.
    v.flag("adv_on").set(true);  // unchanged writes are heard too
    EXPECT_EQ(heard, (std::vector<std::string>{"fps", "adv_on", "adv_on"}));
    heard.clear();
    v.reset();
    EXPECT_EQ(v.text("fps").get(), "30");
    EXPECT_FALSE(v.flag("adv_on").get());
    // reset writes every control once, so the watcher hears exactly one key per table entry.
    EXPECT_EQ(heard.size(), koma_gui::control_table().size());
}

}  // namespace
