#include "page_flip_video/flip_video.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/numeric.hpp"
#include "koma_tour/plan.hpp"
#include "page_flip_engine/flip.hpp"
#include "page_flip_engine/page.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_video/build_steps.hpp"
#include "page_flip_video/encode_run.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/flip_video_internal.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sfx.hpp"
#include "page_flip_video/voice.hpp"
#include "raster/parallel.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
namespace engine = page_flip_engine;
using base::RunFailure;
using koma_video::Options;

namespace {

void add_totals(FlipPlan& t, const Options& o) {
    t.total_frames = 0;
    for (int f : t.frames) t.total_frames += f;
    t.total_sec = static_cast<double>(t.total_frames) / o.fps;
}

// The picture of an item at the frame size: a text card drawn, a page or image card prepared
// over its background.
engine::Page load_item(const FlipItem& item, const Options& o, int W, int H,
                       const std::atomic<bool>* cancel) {
    if (item.kind == "card") return card_page(item, o, W, H);
    return engine::prepare_page(load_source(item_source(item), W, H, cancel), W, H, o.bg_mode);
}

}  // namespace

std::vector<FlipItem> flip_items(const PageList& pages, const Options& o) {
    return make_items(pages, o);
}

FlipPlan timing(int n_pages, const Options& o, const PageList* pages) {
    const bool intro = has_intro(o), outro = has_outro(o);
    if (!o.voice_json.empty()) return _voice_timing(n_pages, o, intro, outro, pages);

    FlipPlan t;
    t.intro = intro;
    t.outro = outro;
    const double extra = (intro ? o.intro_sec : 0.0) + (outro ? o.outro_sec : 0.0);
    t.spp =
        o.total_mode ? std::max(0.0, (o.total_sec - extra) / std::max(1, n_pages)) : o.sec_per_page;

    std::vector<double> secs;
    if (intro) secs.push_back(o.intro_sec);
    secs.insert(secs.end(), static_cast<std::size_t>(std::max(0, n_pages)), t.spp);
    if (outro) secs.push_back(o.outro_sec);
    // With the reading pace, a page stays at least as long as its words take to read; a total
    // length asked for wins.
    if (pages && o.reading_auto && !o.total_mode) {
        const koma_tour::Reading reading{true, o.read_speed, o.read_max};
        const std::size_t first = intro ? 1 : 0;
        for (std::size_t j = 0; j < pages->size() && first + j < secs.size(); ++j) {
            const auto* path = std::get_if<std::string>(&(*pages)[j].src);
            if (!path) continue;  // PDF pages are not read
            int chars = 0;
            for (const auto& w : koma_tour::_find_text_cached(*path, o.direction == "ltr"))
                chars += w.chars;
            secs[first + j] = koma_tour::page_secs(t.spp, chars, reading);
        }
    }

    // Every item ends where the running time says, so rounding never piles up over many pages.
    double clock = 0.0;
    long long given = 0;
    for (double sec : secs) {
        clock += sec;
        const int f =
            static_cast<int>(std::max<std::int64_t>(1, base::to_frames(clock, o.fps) - given));
        t.frames.push_back(f);
        given += f;
    }

    const int flip_n = o.flip_on ? static_cast<int>(std::max<std::int64_t>(
                                       1, base::to_frames(t.spp * o.flip_ratio, o.fps)))
                                 : 0;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        const int f = t.frames[i];
        const bool last = i + 1 == t.frames.size();
        const int flip = last || flip_n == 0 || f < 2 ? 0 : std::min(flip_n, f - 1);
        t.plan.emplace_back(f - flip, flip);
    }

    // A page whose sound plays in full holds until the sound has died away.
    if (pages && !o.page_sfx.empty()) {
        const std::size_t first = intro ? 1 : 0;
        for (std::size_t j = 0; j < pages->size() && first + j < t.plan.size(); ++j) {
            const PageEntry& e = (*pages)[j];
            const auto it = o.page_sfx.find(page_label(e.n, e.src));
            if (it == o.page_sfx.end() || it->second.sfx.empty() || !it->second.sfx_full) continue;
            const int need = static_cast<int>(
                base::to_frames(sfx_audible_sec(it->second.sfx) + FULL_TAIL_SEC, o.fps));
            auto& [hold, flip] = t.plan[first + j];
            if (need > hold) {
                hold = need;
                t.frames[first + j] = need + flip;
            }
        }
    }
    add_totals(t, o);

    if (o.total_mode && t.spp <= 0)
        t.warnings.push_back("全体の秒数が、カードの秒数より短すぎます");
    else if (t.spp < MIN_READABLE_SEC)
        t.warnings.push_back("1枚 " + base::fmt_fixed(t.spp, 2) + "秒は、速すぎて読めません");
    return t;
}

FlipPlan _voice_timing(int n_pages, const Options& o, bool intro, bool outro,
                       const PageList* pages) {
    FlipPlan t;
    t.intro = intro;
    t.outro = outro;
    VoicePlan vp = voice_plan(o, pages);
    if (static_cast<int>(vp.pages.size()) != n_pages)
        throw base::InputError("使うページ数（" + std::to_string(n_pages) + "）と音声のページ数（" +
                               std::to_string(vp.pages.size()) + "）が合いません");

    // Spans on the video's clock, all fixed before any becomes frames.
    struct Span {
        double start, flip_start, end;
    };
    const double turn = vp.turn;
    const double off = intro ? o.intro_sec : 0.0;
    std::vector<Span> spans;
    if (intro) spans.push_back({0.0, off - std::min(turn, off * 0.5), off});
    for (const VoicePlanPage& p : vp.pages)
        spans.push_back({off + p.start, off + p.flip_start, off + p.end});
    if (outro) {
        // The last page turns onto the card once its narration is over.
        double from = off;
        if (!vp.pages.empty()) {
            Span& last = spans.back();
            last.end = last.flip_start + turn;
            from = last.end;
        }
        spans.push_back({from, from + o.outro_sec, from + o.outro_sec});
    }

    auto f = [&](double sec) { return base::to_frames(sec, o.fps); };
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span& s = spans[k];
        int hold = static_cast<int>(std::max<std::int64_t>(0, f(s.flip_start) - f(s.start)));
        int flip = static_cast<int>(std::max<std::int64_t>(0, f(s.end) - f(s.flip_start)));
        if (k + 1 == spans.size()) {
            hold = std::max(1, hold + flip);
            flip = 0;
        } else if (!o.flip_on) {
            hold += flip;
            flip = 0;
        }
        t.plan.emplace_back(hold, flip);
        t.frames.push_back(hold + flip);
    }
    add_totals(t, o);

    double shown = 0.0;
    for (const VoicePlanPage& p : vp.pages) shown += p.end - p.start;
    t.spp = vp.pages.empty() ? 0.0 : shown / static_cast<double>(vp.pages.size());
    t.voice_offset = off;
    if (!vp.segments) t.voice_trim = vp.trim;
    t.voice = std::move(vp);
    return t;
}

std::vector<std::pair<int, int>> plan_frames(int n_pages, const Options& o) {
    return timing(n_pages, o).plan;
}

namespace {

std::string build(const PageList& pages, Options& o, const FlipProgress& progress,
                  const std::atomic<bool>* cancel, BuildStats* stats) {
    auto slot = [&](double BuildStats::*field) { return stage_slot(stats, field); };
    auto tell = [&](long long done, long long total, const std::string& msg) {
        if (progress) progress(done, total, msg);
    };

    // Checks, in the order users meet them.
    if (pages.empty()) throw RunFailure("使うページがありません");
    const auto found = find_ffmpeg();
    if (!found) throw RunFailure(FFMPEG_MISSING);
    const std::string ffmpeg = *found;
    if (!o.bgm.empty()) require_input_file("BGMファイル", o.bgm);
    if (!o.sfx.empty()) require_input_file("効果音ファイル", o.sfx);
    require_card_videos(o);
    checked_voice_audio(o);

    // The video is written under a working name and takes its final name only when finished.
    BuildOutput output(o, pages, "pageflip_");

    FlipPlan t;
    try {
        t = timing(static_cast<int>(pages.size()), o, &pages);
    } catch (const base::InputError& e) {
        throw RunFailure(e.what());
    }
    const std::vector<FlipItem> items = flip_items(pages, o);
    require_card_images(items);
    if (o.total_mode && !t.voice && t.spp <= 0) throw RunFailure(t.warnings.front());

    // One generator drives every turn, so the same seed gives the same turns.
    engine::Rng rng = sfx_rng(o);

    // With the phone frame every picture is made at the screen size and wrapped last.
    const Screen screen = screen_of(o);
    const auto& phone = screen.phone;
    const int W = screen.width, H = screen.height;
    const long long total = t.total_frames;
    const int count = static_cast<int>(items.size());
    std::vector<long long> first_frame(items.size(), 0);
    for (int i = 1; i < count; ++i) first_frame[i] = first_frame[i - 1] + t.frames[i - 1];
    long long written = 0;

    // The guarded part: temporary tracks and the encoder are cleaned up on every way out (an
    // unfinished encoder is killed and its half-written file removed), before card videos join.
    {
        BuildAudio audio(ffmpeg, [&](const std::string& msg) { tell(0, total, msg); });
        if (t.voice)
            audio.narrate(t.voice->audio, t.voice->segments, t.voice->duration, t.voice_trim,
                          t.voice_offset);

        // The turn sound falls on every flip.
        std::vector<TransitionEvent> turns;
        for (int i = 0; i < count; ++i) {
            const auto [hold, flip] = t.plan[i];
            if (flip > 0) turns.push_back({first_frame[i] + hold, flip});
        }
        audio.add_transitions(o, turns, t.total_sec, "効果音を作っています…");

        // Per-page audio starts with its page; a narration leaves no room for it.
        std::vector<SoundEvent> sounds;
        if (!o.page_sfx.empty() && !t.voice) {
            for (int i = 0; i < count; ++i) {
                if (items[i].kind != "page") continue;
                const auto it = o.page_sfx.find(items[i].label);
                if (it == o.page_sfx.end() || it->second.sfx.empty()) continue;
                const koma_video::PageSound& ps = it->second;
                require_input_file(items[i].label + " の音声ファイル", ps.sfx);
                sounds.push_back({static_cast<double>(first_frame[i]) / o.fps, ps.sfx,
                                  ps.sfx_vol / 100.0, std::nullopt, ps.sfx_full});
            }
        }
        audio.mix(sounds, t.total_sec, "ページ別の音声を置いています…");

        EncoderRun enc = audio.start_encoder(output.work(), t.total_sec, cancel);
        auto send = [&](const cv::Mat& frame) {
            StageTimer timer(slot(&BuildStats::write));
            enc.write(frame);
            ++written;
            if (stats) stats->frames = written;
        };
        auto put = [&](const cv::Mat& frame) {
            cv::Mat shown = frame;
            if (phone) {
                StageTimer timer(slot(&BuildStats::phone));
                shown = engine::phone_wrap(frame, *phone);
            }
            send(shown);
        };
        auto load = [&](const FlipItem& item) {
            StageTimer timer(slot(&BuildStats::prepare));
            return load_item(item, o, W, H, cancel);
        };

        // The encoder keeps every core busy: this thread composes its frames alone rather than
        // spend the encoder's CPU on dividing each picture's work over threads.
        const raster::SerialScope serial;

        // Each item is prepared once, when it becomes the next one, and serves its hold and the
        // turn away from it.
        engine::Page current = load(items[0]);
        for (int i = 0; i < count; ++i) {
            base::check_cancel(cancel);
            const FlipItem& item = items[i];
            const auto [hold, flip] = t.plan[i];
            const std::string msg =
                item.label + "（" + std::to_string(i + 1) + "/" + std::to_string(count) + "）";
            tell(written, total, msg);

            const bool zoomed = o.zoom > 0.0001 && item.kind == "page" && hold > 0;
            const bool turns = i + 1 < count && flip > 0;
            // The turn starts where the zoom ended: the page zoomed as the hold ends.
            std::optional<engine::Page> turning;
            if (zoomed) {
                for (int k = 0; k < hold; ++k) {
                    base::check_cancel(cancel);
                    cv::Mat frame;
                    {
                        StageTimer timer(slot(&BuildStats::compose));
                        const double z = 1.0 + o.zoom * (k + 1) / hold;
                        if (k + 1 == hold && turns && z == 1.0 + o.zoom) {
                            // The hold's last frame shows the very page the turn lifts.
                            turning = engine::zoom_page(current, z);
                            frame = turning->canvas();
                        } else {
                            frame = engine::zoom_canvas(current, z);
                        }
                    }
                    put(frame);
                    if ((k + 1) % 6 == 0) tell(written, total, msg);
                }
            } else if (hold > 0) {
                // A still hold is drawn once and written as often as it lasts.
                cv::Mat still;
                {
                    StageTimer timer(slot(&BuildStats::compose));
                    still = current.canvas();
                }
                if (phone) {
                    StageTimer timer(slot(&BuildStats::phone));
                    still = engine::phone_wrap(still, *phone);
                }
                for (int k = 0; k < hold; ++k) {
                    base::check_cancel(cancel);
                    send(still);
                }
            }
            if (i + 1 == count) break;

            engine::Page next = load(items[i + 1]);
            if (flip > 0) {
                if (!turning) {
                    StageTimer timer(slot(&BuildStats::transition));
                    turning = zoomed ? engine::zoom_page(current, 1.0 + o.zoom) : current;
                }
                const engine::FlipParams params =
                    engine::make_flip_params(rng, o.human, o.shadow, o.curl_radius, o.overhang);
                const double bias = engine::uniform(rng, -1.0, 1.0) * o.human;
                const std::string turn_msg = item.label + "→" + items[i + 1].label + " めくり中";
                for (int k = 1; k <= flip; ++k) {
                    base::check_cancel(cancel);
                    const double p =
                        engine::humanize_progress(static_cast<double>(k) / (flip + 1), bias);
                    cv::Mat frame;
                    {
                        StageTimer timer(slot(&BuildStats::transition));
                        frame =
                            engine::render_flip(*turning, next, p, o.direction, params, o.style);
                    }
                    put(frame);
                    if (k % 5 == 0) tell(written, total, turn_msg);
                }
            }
            current = std::move(next);
        }
        enc.finish();
        if (stats) stats->pipe = enc.writer_cpu_seconds();
    }

    output.deliver(
        ffmpeg, [&](const std::string& msg) { tell(written, total, msg); }, cancel, written);
    return o.out_path;
}

}  // namespace

std::string build_video(const PageList& pages, Options& o, const FlipProgress& progress,
                        const std::atomic<bool>* cancel, BuildStats* stats) {
    return run_build([&] { return build(pages, o, progress, cancel, stats); });
}

}  // namespace page_flip_video
