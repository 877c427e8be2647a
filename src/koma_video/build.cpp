#include "koma_video/build.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "koma_engine/bands.hpp"
#include "koma_engine/cut.hpp"
#include "koma_engine/transition.hpp"
#include "koma_video/compose.hpp"
#include "koma_video/planning.hpp"
#include "koma_video/timeline.hpp"
#include "page_flip_engine/phone.hpp"
#include "page_flip_video/build_steps.hpp"
#include "page_flip_video/encode_run.hpp"
#include "page_flip_video/encoder.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sfx.hpp"
#include "page_flip_video/voice.hpp"
#include "raster/parallel.hpp"

namespace koma_video {

namespace fs = std::filesystem;
namespace pfv = page_flip_video;
using base::RunFailure;

namespace {

std::string build(const pfv::PageList& pages_in, KomaOptions& o, const BuildProgress& progress,
                  const std::atomic<bool>* cancel, BuildStats* stats) {
    auto slot = [&](double BuildStats::*field) { return pfv::stage_slot(stats, field); };
    auto tell = [&](long long done, long long total, const std::string& msg) {
        if (progress) progress(done, total, msg);
    };

    // Checks, in the order users meet them.
    const pfv::PageList pages = drop_skipped(pages_in, o);
    if (pages.empty()) throw RunFailure("使うページがありません（全部のページが外れています）");
    const auto found = pfv::find_ffmpeg();
    if (!found) throw RunFailure(pfv::FFMPEG_MISSING);
    const std::string ffmpeg = *found;
    pfv::require_card_videos(o);
    if (!o.bgm.empty()) pfv::require_input_file("BGMファイル", o.bgm);
    if (!o.sfx.empty()) pfv::require_input_file("効果音ファイル", o.sfx);
    const std::string voice_audio = pfv::checked_voice_audio(o);

    // The video is written under a working name and takes its final name only when finished.
    pfv::BuildOutput output(o, pages, "koma_");

    const auto plans = plan_pages(
        pages, o, [&](int, int, const std::string& msg) { tell(0, 1, msg); }, cancel);
    Timeline t;
    try {
        t = timeline(pages, o, &plans);
    } catch (const base::InputError& e) {
        throw RunFailure(e.what());
    }
    pfv::require_card_images(t.items);

    // With the phone frame every picture is composed at the screen size and wrapped last.
    const pfv::Screen screen = pfv::screen_of(o);
    const auto& phone = screen.phone;
    const int W = screen.width, H = screen.height;
    const long long total = t.total_frames;
    const double total_sec = t.total_sec;
    long long written = 0;
    // Progress follows the whole video's frame counter, at most ten times a second: segments of
    // a few frames each (short panels, a low frame rate) still move the count along.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> last_told;

    // The guarded part: temporary tracks and the encoder are cleaned up on every way out (an
    // unfinished encoder is killed and its half-written file removed), before card videos join.
    {
        pfv::BuildAudio audio(ffmpeg, [&](const std::string& msg) { tell(0, total, msg); });
        if (!o.voice_json.empty())
            audio.narrate(voice_audio, t.voice_segments, t.voice_len, t.voice_trim, t.voice_offset);

        // Panel sounds and transition events, from the segments' start frames.
        std::vector<pfv::SoundEvent> sounds;
        std::vector<pfv::TransitionEvent> transitions;
        long long start = 0;
        for (std::size_t k = 0; k < t.segs.size(); ++k) {
            const Seg& s = t.segs[k];
            if (s.sfx && !s.sfx->sfx.empty()) {
                const EffectSpec& sp = *s.sfx;
                pfv::require_input_file(s.label + " の効果音ファイル", sp.sfx);
                pfv::SoundEvent ev;
                ev.time = static_cast<double>(start + (sp.sfx_at == "trans" ? 0 : s.tr)) / o.fps;
                ev.path = sp.sfx;
                ev.volume = sp.sfx_vol / 100.0;
                ev.full = sp.sfx_full && o.voice_json.empty();
                if (sp.sfx_cut && !ev.full)
                    ev.longest = static_cast<double>(start + s.frames) / o.fps - ev.time;
                sounds.push_back(ev);
            }
            if (k > 0 && !s.action.empty())
                transitions.push_back({start, std::max(2, s.tr == 0 ? 6 : s.tr)});
            start += s.frames;
        }
        if (!o.sfx.empty() || !sounds.empty()) tell(0, total, "効果音を作っています…");
        audio.add_transitions(o, transitions, total_sec);
        audio.mix(sounds, total_sec);

        pfv::EncoderRun enc = audio.start_encoder(output.work(), total_sec, cancel);

        const ChapterList chapters = parse_chapters(o.footer_chapters);
        int page_total = o.footer_total;
        if (page_total == 0)
            for (const auto& e : pages) page_total = std::max(page_total, e.n);

        // The encoder keeps every core busy: this thread composes its frames alone rather than
        // spend the encoder's CPU on dividing each picture's work over threads.
        const raster::SerialScope serial;

        // One prepared item at a time; the previous segment's last picture for the next transition.
        int held_item = -1;
        page_flip_engine::Page item_page;
        cv::Mat prev_pic;
        const Seg* prev_seg = nullptr;
        const int count = static_cast<int>(t.segs.size());
        for (int k = 0; k < count; ++k) {
            base::check_cancel(cancel);
            const Seg& seg = t.segs[k];
            if (seg.item != held_item) {
                pfv::StageTimer timer(slot(&BuildStats::prepare));
                const Item& item = t.items[seg.item];
                if (item.kind == "card") {
                    item_page = pfv::card_page(item, o, W, H);
                } else {
                    // A page toured panel by panel is only ever cut from its full picture.
                    // An item's segments follow one another.
                    bool whole = false;
                    for (int j = k; j < count && t.segs[j].item == seg.item; ++j) {
                        const Seg& s = t.segs[j];
                        whole |= !seg_cuts_panel(s, s.page_idx >= 0 ? &plans[s.page_idx] : nullptr);
                    }
                    item_page = koma_engine::prepare(
                        pfv::load_source(pfv::item_source(item), W, H, cancel), W, H, o.bg_mode,
                        whole ? koma_engine::Body::pixels : koma_engine::Body::place_only);
                }
                held_item = seg.item;
            }
            const koma_tour::PagePlan* plan = seg.page_idx >= 0 ? &plans[seg.page_idx] : nullptr;
            const auto bands = bands_for(seg, o, W, H, &chapters, page_total);
            cv::Mat incoming;
            if (seg.tr > 0 && !prev_pic.empty()) {
                pfv::StageTimer timer(slot(&BuildStats::transition));
                incoming = seg_state(seg, item_page, plan, o, W, H, 0.0, false);
            }

            // Only a transition reads the previous segment's last picture.
            const bool next_turns = k + 1 < count && t.segs[k + 1].tr > 0;

            // A still segment's hold is composed once and written as often as it lasts.
            const bool still = seg_is_still(seg, o);
            cv::Mat still_pic, still_shown;
            cv::Mat last;
            auto put_frame = [&](const cv::Mat& shown) {
                {
                    pfv::StageTimer timer(slot(&BuildStats::write));
                    enc.write(shown);
                }
                ++written;
                if (stats) stats->frames = written;
                const auto now = Clock::now();
                if (!last_told || now - *last_told >= std::chrono::milliseconds(100)) {
                    last_told = now;
                    tell(written, total,
                         seg.label + "（" + std::to_string(k + 1) + "/" + std::to_string(count) +
                             "）");
                }
            };
            for (int j = 1; j <= seg.frames; ++j) {
                base::check_cancel(cancel);
                const bool in_transition = j <= seg.tr && !incoming.empty();
                if (!in_transition && !still_shown.empty()) {
                    last = still_pic;
                    put_frame(still_shown);
                    continue;
                }
                cv::Mat pic;
                std::vector<std::pair<koma_engine::BandPtr, double>> layers;
                if (in_transition) {
                    pfv::StageTimer timer(slot(&BuildStats::transition));
                    const double p = static_cast<double>(j) / (seg.tr + 1);
                    pic = koma_engine::transition(prev_pic, incoming, p, seg.action, seg.dir);
                    layers = transition_pairs(prev_seg, seg, p, o, W, H, &chapters, page_total);
                } else {
                    pfv::StageTimer timer(slot(&BuildStats::compose));
                    const double u = std::clamp(
                        static_cast<double>(j - seg.tr) / std::max(1, seg.frames - seg.tr), 0.0,
                        1.0);
                    pic = seg_state(seg, item_page, plan, o, W, H, u);
                    for (const auto& b : bands) layers.emplace_back(b, 1.0);
                }
                // Bands go straight into the fresh picture, except into the segment's last one
                // when the next segment's transition starts from it (without bands), and into a
                // picture that shares its pixels with the transition's own inputs.
                // A still picture is kept without bands too, for the frames that repeat it.
                const bool shared = pic.data == incoming.data || pic.data == prev_pic.data;
                const bool keep = still && !in_transition;
                const bool starts_next = j == seg.frames && next_turns;
                cv::Mat shown;
                {
                    pfv::StageTimer timer(slot(&BuildStats::bands));
                    shown = (starts_next || shared || keep) && !layers.empty() ? pic.clone() : pic;
                    koma_engine::lay_layers(shown, layers);
                }
                last = pic;
                if (phone) {
                    pfv::StageTimer timer(slot(&BuildStats::phone));
                    shown = page_flip_engine::phone_wrap(shown, *phone);
                }
                if (keep) {
                    still_pic = pic;
                    still_shown = shown;
                }
                put_frame(shown);
            }
            prev_pic = next_turns ? last : cv::Mat();
            prev_seg = &seg;
        }
        enc.finish();
        if (stats) stats->pipe = enc.writer_cpu_seconds();
    }

    output.deliver(
        ffmpeg, [&](const std::string& msg) { tell(written, total, msg); }, cancel, written);
    return o.out_path;
}

}  // namespace

std::string build_video(const pfv::PageList& pages, KomaOptions& o, const BuildProgress& progress,
                        const std::atomic<bool>* cancel, BuildStats* stats) {
    return pfv::run_build([&] { return build(pages, o, progress, cancel, stats); });
}

}  // namespace koma_video
