// The kinds the videos offer, each with the Japanese name the window shows for it, in the order
// they are offered: the transitions between segments, the effects during one, and the
// directions of the "move" effect. Every list of kinds is read from these tables: the engine's
// own, the command line's choices, the per-panel overrides and the window's menus. The window's
// settings file stores the names, so their texts are part of its format.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace koma_engine {

// A value the user can choose and the name it is shown by.
struct Choice {
    const char* label;
    const char* value;
};

// Transitions; the panel video's default between panels is the first, between pages the fourth.
inline constexpr Choice TRANSITIONS[] = {
    {"スライド（読む向きに滑り込む）", "slide"},   {"ズームパンチ（勢いよく収まる）", "punch"},
    {"クロスフェード（ふわっと）", "fade"},        {"暗転（一瞬、黒を挟む）", "dip_black"},
    {"フラッシュ（一瞬、白を挟む）", "dip_white"}, {"コマが開く（中央から広がる）", "open"},
    {"ページめくり（紙をめくる）", "flip"},        {"カット（パッと切り替え）", "cut"},
};

// Effects of a panel, a page or a card.
inline constexpr Choice EFFECTS[] = {
    {"揺れ（ガタガタ震える）", "shake"},
    {"フラッシュ（頭でパッと光る）", "flash"},
    {"モノクロ", "mono"},
    {"セピア", "sepia"},
    {"夕暮れ", "sunset"},
    {"夜風（青く暗く）", "night"},
    {"ネガ反転", "nega"},
    {"ズームイン（ゆっくり寄る）", "zoomin"},
    {"ズームアウト（ゆっくり引く）", "zoomout"},
    {"移動（大きさそのまま動く）", "move"},
    {"集中線（決めのコマに）", "shuchu"},
};

// Directions of the "move" effect; the default is the third.
inline constexpr Choice MOVE_DIRECTION_CHOICES[] = {
    {"上 → 下", "ud"}, {"下 → 上", "du"},        {"左 → 右", "lr"},
    {"右 → 左", "rl"}, {"右上 → 左下", "ru_ld"}, {"左上 → 右下", "lu_rd"},
};

// The values of a table, in its order.
template <std::size_t N>
constexpr std::array<const char*, N> values_of(const Choice (&table)[N]) {
    std::array<const char*, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].value;
    return out;
}

// The values of a table as strings, in its order: for lists of choices given by value.
template <std::size_t N>
std::vector<std::string> value_list(const Choice (&table)[N]) {
    std::vector<std::string> out;
    for (const Choice& c : table) out.emplace_back(c.value);
    return out;
}

}  // namespace koma_engine
