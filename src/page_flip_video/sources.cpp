/*
 * Gathers the pages a video shows from two kinds of source, page images named like P012a.png in a
 * folder and pages of a PDF, orders them, picks a subset, and renders PDF pages to OpenCV images.
 * list_pages and list_pdf_pages build PageLists. select_pages_multi drops empty sources, then
 * hands off to the narration selector, selects from one source, or alternates two. PDF access goes
 * through a per-thread MuPDF context and a per-thread table of open documents keyed by path and
 * modification time, so listing and rendering on one thread reuse the same open document. Each
 * page render runs under a watcher thread that aborts it on cancellation or timeout.
 */
#include "page_flip_video/sources.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "base/errors.hpp"
#include "base/file_errors.hpp"
#include "base/files.hpp"
#include "base/limits.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sources_internal.hpp"
#include "page_flip_video/voice_pages.hpp"
#include "raster/image.hpp"

namespace page_flip_video {

namespace fs = std::filesystem;
using koma_video::Options;

std::string PdfSrc::text() const {
    return fs::path(pdf).filename().string() + "#" + std::to_string(index + 1);
}

// ---------------------------------------------------------------------------------------------
// Names and order

std::optional<PageName> match_page_name(const std::string& file_name) {
    // The name is decoded to code points so that decimal_value can read digits of any script, not
    // only ASCII digits.
    const std::u32string u = base::utf8_decode(file_name);
    std::size_t i = 0;
    if (u.empty() || (u[0] != U'P' && u[0] != U'p')) return std::nullopt;
    ++i;
    long long number = 0;
    const std::size_t digits_from = i;
    // Overflow is checked after every digit, so number never exceeds INT_MAX × 10 + 9 and long
    // long cannot overflow.
    while (i < u.size()) {
        const auto d = base::decimal_value(u[i]);
        if (!d) break;
        number = number * 10 + *d;
        if (number > INT_MAX) return std::nullopt;  // no real page is numbered this high
        ++i;
    }
    // A bare "P" with no digit is not a page name.
    if (i == digits_from) return std::nullopt;
    PageName out{static_cast<int>(number), {}};
    // The < 0x80 test keeps isalpha to ASCII letters; a non-ASCII letter ends the letters and then
    // fails the dot test below.
    while (i < u.size() && u[i] < 0x80 && std::isalpha(static_cast<int>(u[i]))) {
        out.letters.push_back(static_cast<char>(u[i]));
        ++i;
    }
    // Everything after the first dot counts as the extension, so "P1.tar.png" is refused, while
    // "p012b.PNG" gives number 12 and letters "b".
    if (i >= u.size() || u[i] != U'.') return std::nullopt;
    const std::string ext =
        base::ascii_lower(base::utf8_encode(std::u32string_view(u).substr(i + 1)));
    if (ext != "jpg" && ext != "jpeg" && ext != "png") return std::nullopt;
    return out;
}

// Image entries whose file name matches sort by number, then letters, then whole stem, all
// lower-cased, so P9 precedes P10 and P2a.jpg ties with P2A.png; anything else, such as a PDF
// page, sorts by its stored number alone.
PageSortKey _page_sort_key(const PageEntry& e) {
    if (const auto* path = std::get_if<std::string>(&e.src)) {
        const fs::path p(*path);
        if (const auto m = match_page_name(p.filename().string()))
            return {m->number, base::ascii_lower(m->letters), base::ascii_lower(p.stem().string())};
    }
    return {e.n, "", ""};
}

PageList list_pages(const fs::path& folder) {
    PageList pages;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;  // follows links; folders and broken links drop
        const std::string name = entry.path().filename().string();
        // Files that do not follow the page-name pattern are skipped silently; the entry's number
        // is the parsed one.
        if (const auto m = match_page_name(name))
            pages.push_back({m->number, entry.path().string()});
    }
    // Stable: the same page with two extensions keeps the directory's order.
    std::stable_sort(pages.begin(), pages.end(), [](const PageEntry& a, const PageEntry& b) {
        return _page_sort_key(a) < _page_sort_key(b);
    });
    return pages;
}

std::string page_label(int n, const PageSource& src) {
    // PDF pages are labelled by the number passed in, image pages by their file stem with its
    // original case.
    if (std::holds_alternative<PdfSrc>(src)) return "PDF p." + std::to_string(n);
    return fs::path(std::get<std::string>(src)).stem().string();
}

fs::path source_dir(const PageSource& src) {
    // For a bare file name with no folder part this is an empty path.
    if (const auto* p = std::get_if<PdfSrc>(&src)) return fs::path(p->pdf).parent_path();
    return fs::path(std::get<std::string>(src)).parent_path();
}

// ---------------------------------------------------------------------------------------------
// Selection

namespace {

std::uint64_t seed_or_random(const std::optional<long long>& seed) {
    // A given seed is reused bit for bit, negative values included, so a run can be repeated.
    if (seed) return static_cast<std::uint64_t>(*seed);
    std::random_device rd;
    // Without a seed, two draws are combined into 64 bits; the first is widened before the shift
    // so its bits are not lost.
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// k distinct indices out of 0..n-1 (partial Fisher–Yates), the same for the same generator state.
std::vector<std::size_t> sample_indices(std::size_t n, std::size_t k, std::mt19937_64& rng) {
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    // Asking for more than n gives all n; with n of zero nothing is drawn.
    k = std::min(k, n);
    for (std::size_t i = 0; i < k; ++i) {
        // Each step swaps a uniformly chosen index from the unchosen tail into slot i, so the
        // first k slots form a uniform sample in draw order, not sorted.
        std::uniform_int_distribution<std::size_t> pick(i, n - 1);
        std::swap(idx[i], idx[pick(rng)]);
    }
    idx.resize(k);
    return idx;
}

}  // namespace

std::pair<PageList, Notes> select_pages(const PageList& pages, const Options& o) {
    Notes notes;
    // With no pages at all nothing is chosen and the note says so.
    if (pages.empty()) return {{}, {"P001.jpg のような画像が見つかりません"}};
    const auto total = static_cast<long long>(pages.size());
    // Every page is used when all are asked for or the count reaches the total; only a count
    // strictly above the total in count mode adds a note.
    if (o.select_mode == koma_video::SEL_ALL || o.count >= total) {
        if (o.select_mode == koma_video::SEL_COUNT && o.count > total)
            notes.push_back("指定 " + std::to_string(o.count) + " 枚に対し画像は " +
                            std::to_string(total) + " 枚のため、全部を使います");
        return {pages, notes};
    }
    // Past this point the count is below the total; a count of zero or less still selects one
    // page.
    const auto n = static_cast<std::size_t>(std::max(1, o.count));

    // Sequential mode keeps the first n pages whose number is at least start_page, relying on
    // pages already being in page order.
    if (o.start_mode == koma_video::START_SEQ) {
        PageList kept;
        for (const auto& e : pages)
            if (e.n >= o.start_page) kept.push_back(e);
        if (kept.empty()) return {{}, {base::page_tag(o.start_page) + " 以降の画像がありません"}};
        // A missing start page falls back to the next higher one with a note: start 5 with pages
        // 3, 6, 7 starts at 6.
        if (kept.front().n != o.start_page)
            notes.push_back(base::page_tag(o.start_page) + " が無いため、" +
                            base::page_tag(kept.front().n) + " から始めます");
        if (kept.size() > n) kept.resize(n);
        if (kept.size() < n)
            notes.push_back(base::page_tag(kept.front().n) + " 以降は " +
                            std::to_string(kept.size()) + " 枚しかありません");
        return {kept, notes};
    }

    std::mt19937_64 rng(seed_or_random(o.seed));
    std::vector<std::size_t> chosen;
    // keep_first always takes index 0 and draws the other n − 1 from indices 1 onward, shifting
    // the sampled indices up by one; 10 pages and count 3 give index 0 plus two of indices 1–9.
    if (o.keep_first) {
        chosen.push_back(0);
        for (std::size_t i : sample_indices(pages.size() - 1, n - 1, rng)) chosen.push_back(i + 1);
    } else {
        chosen = sample_indices(pages.size(), n, rng);
    }
    // The input is in page order, so input order is page order.
    std::sort(chosen.begin(), chosen.end());
    PageList out;
    for (std::size_t i : chosen) out.push_back(pages[i]);
    return {out, notes};
}

// Picks index round(i × (n − 1) ÷ (k − 1)) for i = 0..k − 1; a k of 0 or 1 keeps only the first
// page, and an empty list stays empty.
PageList _spread(const PageList& pages, std::size_t k) {
    const std::size_t n = pages.size();
    if (k >= n) return pages;
    if (k <= 1) return n ? PageList{pages.front()} : PageList{};
    PageList out;
    const std::size_t den = k - 1;
    for (std::size_t i = 0; i < k; ++i) {
        // round(i × (n − 1) ÷ (k − 1)) in exact integers, halves to even.
        const std::size_t num = i * (n - 1);
        std::size_t q = num / den;
        const std::size_t r2 = 2 * (num % den);
        // Half-even rounding: for n = 4, k = 3, i = 1 the quotient is 3 ÷ 2, so r2 equals den and
        // the odd q = 1 becomes 2, giving indices 0, 2, 3.
        if (r2 > den || (r2 == den && q % 2 == 1)) ++q;
        out.push_back(pages[q]);
    }
    return out;
}

namespace {

// Alternates a0, b0, a1, b1, …; once the shorter list runs out, the rest of the longer one follows
// in order.
PageList interleave(const PageList& a, const PageList& b) {
    PageList out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) out.push_back(a[i]);
        if (i < b.size()) out.push_back(b[i]);
    }
    return out;
}

}  // namespace

Notes truncated_page_warnings(const PageList& pages) {
    Notes out;
    for (const PageEntry& e : pages)
        if (const auto* path = std::get_if<std::string>(&e.src);
            path && raster::looks_truncated(*path))
            out.push_back("画像が途中で切れています: " + *path);
    return out;
}

std::pair<PageList, Notes> select_pages_multi(const SourceList& sources, const Options& o) {
    SourceList used;
    for (const auto& s : sources)
        if (!s.second.empty()) used.push_back(s);
    // Empty sources are gone before anything else, the narration route included: an empty
    // folder says so rather than failing to match a narration.
    if (used.empty()) return {{}, {"使える素材（画像フォルダかPDF）がありません"}};
    // A narration decides the pages itself (and refuses a PDF-only source list).
    if (!o.voice_json.empty()) return select_voice_pages(used, o);
    // With one usable source the plain selection applies; beyond that, only the first two usable
    // sources are read.
    if (used.size() == 1) return select_pages(used[0].second, o);

    const auto& [name_a, pages_a] = used[0];
    const auto& [name_b, pages_b] = used[1];
    Notes notes;
    if (o.select_mode == koma_video::SEL_ALL) {
        // Taking all pages from two sources spreads both over the shorter length so each
        // contributes the same count, then alternates them.
        const std::size_t k = std::min(pages_a.size(), pages_b.size());
        if (pages_a.size() != pages_b.size())
            notes.push_back("少ない方（" + std::to_string(k) + "枚）に合わせて選びます");
        return {interleave(_spread(pages_a, k), _spread(pages_b, k)), notes};
    }
    // The first source gets the extra page of an odd count: 5 gives 3 and 2.
    const int want_a = (o.count + 1) / 2;
    const int want_b = o.count / 2;
    auto [got_a, notes_a] =
        select_pages(pages_a, koma_video::with_changes(o, [&](Options& x) { x.count = want_a; }));
    PageList got_b;
    Notes notes_b;
    if (want_b > 0) {
        std::tie(got_b, notes_b) =
            select_pages(pages_b, koma_video::with_changes(o, [&](Options& x) {
                             x.count = want_b;
                             // With a fixed seed, the second source draws from a generator seeded
                             // one higher, so it does not reuse the first source's generator
                             // state.
                             if (x.seed) x.seed = *x.seed + 1;
                         }));
    }
    // Each note is prefixed with its source's name so the reader can tell which source it
    // concerns.
    for (const auto& note : notes_a) notes.push_back(name_a + ": " + note);
    for (const auto& note : notes_b) notes.push_back(name_b + ": " + note);
    return {interleave(got_a, got_b), notes};
}

// ---------------------------------------------------------------------------------------------
// PDF pages

namespace {

// Swallows MuPDF's warning and error messages; failures still reach the code through fz_catch.
void quiet(void*, const char*) {}

// This thread's MuPDF context and open documents, keyed by (path, modification time). Only the
// owning thread ever touches it, so it needs no lock; it is released when the thread ends.
struct PdfTable {
    fz_context* ctx = nullptr;
    // One document per (path, mtime) pair; an older version of a rewritten file remains here until
    // _close_pdfs or thread exit.
    std::map<std::pair<std::string, std::int64_t>, fz_document*> docs;

    // Documents are dropped before the context they were made in.
    ~PdfTable() {
        if (!ctx) return;
        for (auto& kv : docs) fz_drop_document(ctx, kv.second);
        fz_drop_context(ctx);
    }

    // The context is made on first use; if handler registration fails it is dropped and ctx reset,
    // so a later call tries again.
    fz_context* context() {
        if (!ctx) {
            ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
            if (!ctx) throw base::RunFailure("PDFを読むためのライブラリ（MuPDF）を使えません");
            fz_set_warning_callback(ctx, quiet, nullptr);
            fz_set_error_callback(ctx, quiet, nullptr);
            fz_try(ctx) {
                fz_register_document_handlers(ctx);
            }
            fz_catch(ctx) {
                fz_drop_context(ctx);
                ctx = nullptr;
                throw base::RunFailure("PDFを読むためのライブラリ（MuPDF）を使えません");
            }
        }
        return ctx;
    }
};

thread_local PdfTable pdf_table;

std::string cannot_open(const std::string& path) {
    return "PDFを開けません（壊れているか、PDFではありません）: " +
           fs::path(path).filename().string();
}

fz_document* open_pdf(const std::string& path) {
    const std::int64_t mtime =
        base::mtime_ns(path);  // a missing file fails here, with its own error
    fz_context* ctx = pdf_table.context();
    const auto key = std::make_pair(path, mtime);
    // A cached document is returned only for the same path and modification time, so a rewritten
    // file is opened afresh.
    if (auto it = pdf_table.docs.find(key); it != pdf_table.docs.end()) return it->second;
    // Open by content, not by extension: a file that is not a PDF is refused rather than handed
    // to another document handler.
    // Only a regular file is opened (a FIFO would block MuPDF's reader), without waiting.
    try {
        base::require_regular_file(path);
    } catch (const fs::filesystem_error& e) {
        throw base::RunFailure(base::file_error(path, base::FileAccess::read, e.code()));
    }
    // Variables changed inside fz_try are volatile because MuPDF's try and catch are built on
    // setjmp and longjmp, after which non-volatile locals may hold stale values.
    fz_document* volatile doc = nullptr;
    bool ok = true;
    volatile bool locked = false;
    fz_stream* volatile stm = nullptr;
    fz_try(ctx) {
        stm = fz_open_file(ctx, path.c_str());
        // The "application/pdf" type selects the PDF handler by content type, whatever the file's
        // extension.
        doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
        if (fz_needs_password(ctx, doc)) {
            locked = true;
            fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
        }
        fz_count_pages(ctx,
                       doc);  // forces the cross-reference table to load: broken files fail here
    }
    fz_always(ctx) {
        // The stream reference taken here is released on both success and failure.
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok) {
        // A document opened before a failure is dropped here and never enters the table.
        if (doc) fz_drop_document(ctx, doc);
        if (locked)
            throw base::RunFailure("PDFにパスワードがかかっているので開けません: " +
                                   fs::path(path).filename().string() +
                                   "。パスワードを外したPDFか、ページの画像を使ってください");
        throw base::RunFailure(cannot_open(path));
    }
    // Only a fully opened, unlocked document whose page count loaded is cached; from here on the
    // table owns it.
    pdf_table.docs.emplace(key, doc);
    return doc;
}

}  // namespace

PageList list_pdf_pages(const std::string& pdf) {
    fz_document* doc = open_pdf(pdf);
    fz_context* ctx = pdf_table.context();
    int count = 0;
    bool ok = true;
    fz_try(ctx) {
        // MuPDF errors during counting are turned into the same cannot-open failure as in
        // open_pdf.
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok) throw base::RunFailure(cannot_open(pdf));
    // The count is what the page tree claims: a few hundred bytes can claim millions of pages,
    // and the list below is made per page.
    if (count > MAX_PDF_PAGES)
        throw base::RunFailure("PDFのページが多すぎます（" + std::to_string(count) + "ページ。" +
                               std::to_string(MAX_PDF_PAGES) +
                               "ページまでです）: " + fs::path(pdf).filename().string());
    PageList out;
    // Page numbers are one-based and indices zero-based: the third page is {3, PdfSrc{pdf, 2}}.
    for (int i = 0; i < count; ++i) out.push_back({i + 1, PdfSrc{pdf, i}});
    return out;
}

namespace {

// Stops a page's rendering through MuPDF's cookie, which the interpreter looks at between
// operators (nested forms included): when `cancel` is set or the page's time is up.
class RenderWatch {
public:
    // The watcher thread starts in the constructor and runs until the destructor marks done_.
    RenderWatch(const std::atomic<bool>* cancel, double limit_sec)
        : cancel_(cancel), thread_([this, limit_sec] { watch(limit_sec); }) {}
    // Setting done_ under the lock and notifying wakes the watcher at once rather than after its
    // 50 ms wait; join makes sure the thread has ended before the cookie it writes is destroyed.
    ~RenderWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    RenderWatch(const RenderWatch&) = delete;
    RenderWatch& operator=(const RenderWatch&) = delete;

    fz_cookie* cookie() { return &cookie_; }
    bool cancelled() const { return cancelled_.load(); }
    bool timed_out() const { return timed_out_.load(); }

private:
    void watch(double limit_sec) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_sec);
        std::unique_lock lock(mutex_);
        // Polls every 50 ms, holding the lock except while waiting; cancellation is checked before
        // the deadline, so it wins when both hold.
        while (!done_) {
            if (cancel_ && cancel_->load()) {
                cancelled_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                timed_out_ = true;
                break;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        }
        // MuPDF reads this plain int from the rendering thread; a word-sized store is seen.
        if (cancelled_ || timed_out_) cookie_.abort = 1;
    }

    const std::atomic<bool>* cancel_;
    fz_cookie cookie_{};
    std::atomic<bool> cancelled_{false}, timed_out_{false};
    std::mutex mutex_;  // guards done_
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

// The public entry uses the fixed PDF_PAGE_MAX_SEC limit.
cv::Mat render_pdf_page(const PdfSrc& src, int W, int H, const std::atomic<bool>* cancel) {
    return _render_pdf_page(src, W, H, cancel, PDF_PAGE_MAX_SEC);
}

void _close_pdfs() {
    // Without a context, no document was ever opened on this thread; the context itself stays for
    // later use.
    if (!pdf_table.ctx) return;
    for (auto& kv : pdf_table.docs) fz_drop_document(pdf_table.ctx, kv.second);
    pdf_table.docs.clear();
}

cv::Mat _render_pdf_page(const PdfSrc& src, int W, int H, const std::atomic<bool>* cancel,
                         double limit_sec) {
    fz_document* doc = open_pdf(src.pdf);
    fz_context* ctx = pdf_table.context();
    fz_page* volatile page = nullptr;
    fz_pixmap* volatile pix = nullptr;
    fz_device* volatile dev = nullptr;
    cv::Mat out;
    bool ok = true;
    // The watch starts after the document is open, so the time limit covers loading and drawing
    // the page, not opening the file.
    RenderWatch watch(cancel, limit_sec);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, src.index);
        // The bounds are the displayed page: the page's rotation is already applied.
        const fz_rect r = fz_bound_page(ctx, page);
        const float w = r.x1 - r.x0, h = r.y1 - r.y0;
        if (w <= 0 || h <= 0) fz_throw(ctx, FZ_ERROR_GENERIC, "empty page");
        // Scale to fit the frame, then 15 % more: a 600×800 page in a 1920×1080 frame gives
        // min(3.2, 1.35) × 1.15 = 1.5525, roughly 931×1242 pixels.
        const float z = std::min(static_cast<float>(W) / w, static_cast<float>(H) / h) * 1.15f;
        const fz_matrix ctm = fz_scale(z, z);
        const fz_irect box = fz_round_rect(fz_transform_rect(r, ctm));
        // Without alpha, over white: transparent areas come out white.
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, ctm, pix);
        fz_run_page(ctx, page, dev, fz_identity, watch.cookie());
        fz_close_device(ctx, dev);
        // An aborted run may return normally, so the cookie is checked and turned into a MuPDF
        // error to take the catch path.
        if (watch.cookie()->abort) fz_throw(ctx, FZ_ERROR_GENERIC, "aborted");
        const int pw = fz_pixmap_width(ctx, pix), ph = fz_pixmap_height(ctx, pix);
        const int stride = fz_pixmap_stride(ctx, pix);
        unsigned char* samples = fz_pixmap_samples(ctx, pix);
        // The pixmap has three bytes per pixel and possibly padded rows, hence the explicit
        // stride; clone copies the pixels because the pixmap is dropped in fz_always.
        out = cv::Mat(ph, pw, CV_8UC3, samples, static_cast<std::size_t>(stride)).clone();
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        ok = false;
    }
    // Cancellation is reported first, then timeout, and only then any other MuPDF failure, so an
    // abort is not reported as a broken file.
    if (watch.cancelled()) throw base::Cancelled();
    if (watch.timed_out())
        throw base::RunFailure(
            "PDFのページを描けません（" + std::to_string(src.index + 1) + "ページ目の描画が" +
            (limit_sec == std::floor(limit_sec) ? std::to_string(static_cast<long long>(limit_sec))
                                                : base::fmt_shortest(limit_sec)) +
            "秒を超えました。壊れているか、複雑すぎます）: " +
            fs::path(src.pdf).filename().string());
    if (!ok) throw base::RunFailure(cannot_open(src.pdf));
    return out;
}

cv::Mat render_pdf_page(const PdfSrc& src, int W, int H) {
    return render_pdf_page(src, W, H, nullptr);
}

PageInput load_source(const PageSource& src, int W, int H) {
    return load_source(src, W, H, nullptr);
}

PageInput load_source(const PageSource& src, int W, int H, const std::atomic<bool>* cancel) {
    // A PDF page is rendered now, which may throw; an image page is passed on as its path.
    if (const auto* p = std::get_if<PdfSrc>(&src)) return render_pdf_page(*p, W, H, cancel);
    return std::get<std::string>(src);
}

}  // namespace page_flip_video
