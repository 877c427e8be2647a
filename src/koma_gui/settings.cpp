#include "koma_gui/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include "base/files.hpp"
#include "base/limits.hpp"
#include "koma_gui/labels.hpp"

namespace koma_gui {

namespace {

namespace fs = std::filesystem;
// Ordered so that the file keeps the control table's order and is read in its own order.
using Json = nlohmann::ordered_json;

// An environment variable, or nullopt when it is unset or empty (both mean "use the default").
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

fs::path home_dir() {
#if defined(_WIN32)
    return fs::path(env("USERPROFILE").value_or(""));
#else
    if (auto home = env("HOME")) return *home;
    // A service or a sandbox may start us without HOME; the password database still knows.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
#endif
}

// The per-user folder that holds application settings on this platform.
fs::path config_home() {
#if defined(__APPLE__)
    return home_dir() / "Library" / "Application Support";
#elif defined(_WIN32)
    if (auto appdata = env("APPDATA")) return *appdata;
    return home_dir();
#else
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and would depend on
    // the folder the program was started from.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
    return home_dir() / ".config";
#endif
}

// Whether a checked key allows `value`; nullopt for a key that takes any text. Comboboxes and
// segment buttons are read-only, so a stored value they cannot show must not reach them.
std::optional<bool> allowed(std::string_view key, const std::string& value) {
    auto label = [&](std::span<const Label> table) { return value_of(table, value).has_value(); };
    auto code = [&](std::initializer_list<std::string_view> codes) {
        return std::find(codes.begin(), codes.end(), value) != codes.end();
    };
    if (key == "size") return size_preset(value) != nullptr;
    if (key == "bg") return label(BG_LABELS);
    if (key == "dir") return label(DIR_LABELS);
    if (key == "panel_action" || key == "page_action") return label(ACTION_LABELS);
    if (key == "phone_out") return label(PHONE_OUT_LABELS);
    if (key == "header_align" || key == "footer_align") return label(ALIGN_LABELS);
    if (key == "header_color" || key == "footer_color") return label(COLOR_LABELS);
    if (key == "card_style") return label(CARD_LABELS);
    if (key == "intro_kind" || key == "outro_kind") return code({"text", "image", "video"});
    if (key == "card_dir") return code({"h", "v"});
    if (key == "card_size_mode") return code({"auto", "manual"});
    if (key == "len_mode") return code({LEN_PER, LEN_TOTAL});
    if (key == "detect") return code({"standard", "precise"});
    if (key == "sel") return code({koma_video::SEL_ALL, koma_video::SEL_COUNT});
    if (key == "start") return code({koma_video::START_SEQ, koma_video::START_RANDOM});
    return std::nullopt;
}

// A text variable's value from JSON: a string as it is, a number as the text a user would type
// for it (shortest form that reads back the same, no ".0" on whole numbers).
std::optional<std::string> as_text(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_number_unsigned()) return std::to_string(j.get<std::uint64_t>());
    if (j.is_number_integer()) return std::to_string(j.get<std::int64_t>());
    if (j.is_number_float()) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, j.get<double>());
        if (r.ec == std::errc()) return std::string(buf, r.ptr);
    }
    return std::nullopt;
}

std::optional<int> as_int(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(u);
    }
    if (j.is_number_integer()) {
        const auto i = j.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(i);
    }
    return std::nullopt;
}

const ControlDef* control_def(std::string_view key) {
    for (const ControlDef& d : control_table()) {
        if (d.key == key) return &d;
    }
    return nullptr;
}

void apply_control(const ControlDef& d, const Json& value, Controls& v) {
    if (d.kind == ControlKind::flag) {
        if (value.is_boolean()) v.flag(d.key).set(value.get<bool>());
        return;
    }
    std::optional<std::string> text = as_text(value);
    if (!text) return;
    if (const auto ok = allowed(d.key, *text); ok && !*ok) return;
    v.text(d.key).set(std::move(*text));
}

// Each field of the right JSON type is taken; anything else keeps the record's default, so a
// spec written by an older or newer window still gives what it can.
koma_video::EffectSpec spec_from_json(const Json& j) {
    koma_video::EffectSpec s;
    auto opt_text = [&](const char* key, std::optional<std::string>& out) {
        const auto it = j.find(key);
        if (it != j.end() && it->is_string()) out = it->get<std::string>();
    };
    auto text = [&](const char* key, std::string& out) {
        const auto it = j.find(key);
        if (it != j.end() && it->is_string()) out = it->get<std::string>();
    };
    auto flag = [&](const char* key, bool& out) {
        const auto it = j.find(key);
        if (it != j.end() && it->is_boolean()) out = it->get<bool>();
    };
    opt_text("action", s.action);
    opt_text("effect", s.effect);
    if (const auto it = j.find("strength"); it != j.end()) {
        if (auto n = as_int(*it)) s.strength = *n;
    }
    text("color", s.color);
    text("dir", s.dir);
    text("sfx", s.sfx);
    if (const auto it = j.find("sfx_vol"); it != j.end()) {
        if (auto n = as_int(*it)) s.sfx_vol = *n;
    }
    text("sfx_at", s.sfx_at);
    flag("sfx_cut", s.sfx_cut);
    flag("sfx_full", s.sfx_full);
    flag("off", s.off);
    return s;
}

Json spec_to_json(const koma_video::EffectSpec& s) {
    auto opt = [](const auto& o) { return o ? Json(*o) : Json(nullptr); };
    Json j = Json::object();
    j["action"] = opt(s.action);
    j["effect"] = opt(s.effect);
    j["strength"] = opt(s.strength);
    j["color"] = s.color;
    j["dir"] = s.dir;
    j["sfx"] = s.sfx;
    j["sfx_vol"] = s.sfx_vol;
    j["sfx_at"] = s.sfx_at;
    j["sfx_cut"] = s.sfx_cut;
    j["sfx_full"] = s.sfx_full;
    // Present only when set: a panel is on unless the file says otherwise.
    if (s.off) j["off"] = true;
    return j;
}

void apply_panel_fx(const Json& fx, koma_video::PanelFx& out) {
    for (const auto& [label, entry] : fx.items()) {
        if (!entry.is_object()) continue;
        const auto panels = entry.find("panels");
        if (panels == entry.end() || !panels->is_object()) continue;
        koma_video::EffectEntry e;
        if (const auto n = entry.find("n"); n != entry.end()) e.n = as_int(*n).value_or(0);
        for (const auto& [key, spec] : panels->items()) {
            // A spec that is not an object has no field to read; it cannot be a panel's setting.
            if (spec.is_object()) e.panels[key] = spec_from_json(spec);
        }
        out[label] = std::move(e);
    }
}

struct TextKey {
    const char* key;
    std::string TextBoxes::*field;
};
constexpr TextKey TEXT_KEYS[] = {
    {"intro_text", &TextBoxes::intro},
    {"outro_text", &TextBoxes::outro},
    {"header_text", &TextBoxes::header},
    {"footer_chapters", &TextBoxes::footer},
};

}  // namespace

fs::path settings_path_for(const fs::path& exe_dir) {
    if (!base::packaged_resource_dir(exe_dir)) return exe_dir / "koma_gui.json";
    const fs::path dir = config_home() / "Veltorin";
    std::error_code ec;
    // A folder we cannot make only means the settings will not be kept; saving fails silently.
    fs::create_directories(dir, ec);
    return dir / "koma_settings.json";
}

const fs::path& settings_path() {
    static const fs::path path = settings_path_for(base::executable_dir());
    return path;
}

void apply_settings_json(const std::string& text, Controls& v, SettingsExtra& extra) {
    // Deeper text is no file of ours, and JSON values are copied recursively.
    if (!base::json_depth_within(text)) return;
    const Json data = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!data.is_object()) return;  // a parse error is "discarded", which is no object either

    for (const auto& [key, value] : data.items()) {
        if (const ControlDef* d = control_def(key)) apply_control(*d, value, v);
    }

    if (const auto it = data.find("skip_pages"); it != data.end() && it->is_array()) {
        extra.skip_pages.clear();
        for (const Json& page : *it) {
            if (page.is_string()) extra.skip_pages.insert(page.get<std::string>());
        }
    }

    if (const auto it = data.find("panel_fx"); it != data.end() && it->is_object()) {
        apply_panel_fx(*it, extra.panel_fx);
    }

    // The boxes may already hold text when the file is read; what was saved goes first.
    for (const TextKey& t : TEXT_KEYS) {
        const auto it = data.find(t.key);
        if (it == data.end() || !it->is_string()) continue;
        std::string& box = extra.texts.*t.field;
        box.insert(0, it->get<std::string>());
    }
}

std::string settings_json(const Controls& v, const SettingsExtra& extra) {
    Json data = Json::object();
    for (const ControlDef& d : control_table()) {
        // The output path is meant for one video; the next run starts without it.
        if (std::string_view(d.key) == "out") continue;
        if (d.kind == ControlKind::flag) {
            data[d.key] = v.flag(d.key).get();
        } else {
            data[d.key] = v.text(d.key).get();
        }
    }
    for (const TextKey& t : TEXT_KEYS) data[t.key] = extra.texts.*t.field;

    Json fx = Json::object();
    for (const auto& [label, entry] : extra.panel_fx) {
        Json panels = Json::object();
        for (const auto& [key, spec] : entry.panels) panels[key] = spec_to_json(spec);
        Json e = Json::object();
        e["n"] = entry.n;
        e["panels"] = std::move(panels);
        fx[label] = std::move(e);
    }
    data["panel_fx"] = std::move(fx);

    // std::set orders by bytes, which for UTF-8 is the order of the character codes.
    data["skip_pages"] = Json(extra.skip_pages);

    // Bad UTF-8 in a typed text must not cost the whole file: it is replaced, not thrown.
    return data.dump(1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + "\n";
}

void load_settings(const fs::path& path, Controls& v, SettingsExtra& extra) {
    std::string text;
    try {
        text = base::read_data_file(path);
    } catch (const std::exception&) {
        return;  // no file yet, one we may not read, or no regular file: the defaults stand
    }
    apply_settings_json(text, v, extra);
}

void save_settings(const fs::path& path, const Controls& v, const SettingsExtra& extra) {
    try {
        base::write_file_atomic(path, settings_json(v, extra));
    } catch (...) {
        // Losing the settings must never stop a build or the window from closing.
    }
}

}  // namespace koma_gui
