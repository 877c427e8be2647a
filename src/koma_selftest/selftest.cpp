/*
 * Runs the self-test and reports it. The constructor fills in defaults for the ffmpeg search, the
 * output stream and the console's character set. run() prints a header, makes the working folder,
 * runs each check through _check or the writing wrapper, then prints one line per result and the
 * summary. Every printed line goes through _say, which keeps the UTF-8 text in log_; the report
 * file is written from log_ afterwards. Results accumulate in results_ in run order, and the exit
 * code comes from their statuses and from whether the report file was written.
 */
#include "koma_selftest/selftest.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <system_error>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "koma_selftest/checks_internal.hpp"
#include "koma_selftest/selftest_internal.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "raster/image.hpp"
#include "raster/text.hpp"

namespace koma_selftest {

namespace {

// Shown as the resource folder when packaged_resource_dir finds none; the header then also says
// frozen=false.
constexpr const char* NOT_PACKAGED = "(ソース実行)";

// What a failing line tells the user to do, by what the check depends on.
#if defined(__APPLE__)
constexpr const char* REINSTALL =
    "Sorvane を入れ直してください。直らなければ、この報告を開発者に送ってください";
constexpr const char* FONT_REMEDY = "Sorvane を入れ直してください（同梱フォントが欠けています）";
// On this platform the text checks name the same reinstall as the font check.
constexpr const char* TEXT_REMEDY = FONT_REMEDY;
constexpr const char* FFMPEG_REMEDY = "ffmpeg を入れ直してください: brew reinstall ffmpeg";
constexpr const char* WINDOW_REMEDY = "Sorvane を入れ直してください（Qt の表示部品が欠けています）";
#else
constexpr const char* REINSTALL =
    "Sorvane を入れ直してください: sudo apt install --reinstall sorvane 。直らなければ、この報告を"
    "開発者に送ってください";
constexpr const char* FONT_REMEDY =
    "日本語フォントを入れてください: sudo apt install fonts-noto-cjk（または "
    "fonts-ipaexfont-gothic）";
constexpr const char* TEXT_REMEDY =
    "日本語フォントを確かめてください: sudo apt install fonts-noto-cjk 。入っていれば Sorvane を"
    "入れ直してください: sudo apt install --reinstall sorvane";
constexpr const char* FFMPEG_REMEDY =
    "ffmpeg を入れ直してください: sudo apt install --reinstall ffmpeg";
constexpr const char* WINDOW_REMEDY =
    "Qt の表示部品を入れ直してください: sudo apt install --reinstall libqt6gui6";
#endif
constexpr const char* TEMP_REMEDY =
    "書き込めるフォルダーを環境変数 TMPDIR に指定して、もう一度実行してください（例: "
    "TMPDIR=$HOME sorvane --selftest）。ディスクがいっぱいなら空きを作ってください";
constexpr const char* REPORT_REMEDY =
    "KOMA_SELFTEST_OUT に、書き込めるフォルダーの中のファイルを指定してください";

// Used as result names; WINDOW_CHECK is also recorded only when a window program is set.
constexpr const char* TEMP_CHECK = "一時フォルダー（見本の素材を作る作業フォルダー）";
constexpr const char* WINDOW_CHECK = "ウィンドウの表示（Qt の表示部品、画面なしで試します）";

// The working folder's outcome: the folder, or why the temporary folder cannot hold it.
struct WorkDir {
    fs::path path;
    // When the folder could not be made, path is empty. When it was made but the probe write
    // failed, path is set and problem is too.
    std::string problem;  // empty when the folder was made and takes files
};

// A new folder "koma_selftest_…" in `parent` (empty: the system's temporary folder), with a
// small file written into it and removed again, so a full disk shows here too.
WorkDir make_work_dir(const fs::path& parent) {
    fs::path folder = parent;
    if (folder.empty()) {
        std::error_code ec;
        // The message names $TMPDIR's value, or /tmp when it is unset.
        folder = fs::temp_directory_path(ec);
        if (ec) {
            const char* tmpdir = std::getenv("TMPDIR");
            return {{},
                    std::string("一時フォルダー ") + (tmpdir ? tmpdir : "/tmp") +
                        " を使えません（" + base::describe_error(ec) + "）"};
        }
    }
    // mkdtemp rewrites the XXXXXX in place, so templ must be a mutable string; afterwards it holds
    // the new folder's real path.
    std::string templ = (folder / "koma_selftest_XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return {{},
                "一時フォルダー " + folder.string() + " に作業フォルダーを作れません（" +
                    base::describe_error(std::error_code(errno, std::generic_category())) + "）"};
    const fs::path probe = fs::path(templ) / "probe.bin";
    {
        std::ofstream f(probe, std::ios::binary);
        // 64 KiB of zeros, large enough that a full disk fails here.
        const std::string block(64 * 1024, '\0');
        f << block;
        // The stream is closed before it is tested, so a failure while flushing the buffer is
        // caught too.
        f.close();
        if (!f)
            return {templ, "作業フォルダー " + templ + " に書き込めません（" +
                               base::describe_error(
                                   std::error_code(errno ? errno : EIO, std::generic_category())) +
                               "）"};
    }
    std::error_code ec;
    // A failed removal is ignored; the folder still counts as usable.
    fs::remove(probe, ec);
    return {templ, ""};
}

// Opens a window on the offscreen display in a child process, so a display plugin that cannot
// load, which ends a Qt program on the spot, ends the child alone.
std::string check_window(const std::string& program) {
    base::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // The child inherits the offscreen platform from the environment; the run is limited to 120
    // seconds.
    const auto r = base::run_process({program, WINDOW_CHECK_ARG}, {}, 120.0);
    if (r.status != 0) {
        // Qt's reason is the last line; the lines before it are its warnings on the way.
        const std::vector<std::string> lines = base::split(base::trim(r.err), "\n");
        // The last stderr line is trimmed and cut to 300 bytes by utf8_tail; when stderr is empty,
        // the exit code is reported instead.
        std::string why = lines.empty() ? "" : base::utf8_tail(base::trim(lines.back()), 300);
        if (why.empty()) why = "終了コード " + std::to_string(r.status);
        throw base::RunFailure("画面なし（offscreen）でもウィンドウを開けません: " + why);
    }
    return "offscreen で開けます";
}

// "{kind}: {message}" of the failure being handled.
std::string failure_text() {
    try {
        // Rethrows the active exception, so this must only be called from inside a catch handler.
        // filesystem_error derives from system_error, and bad_alloc from std::exception, so both
        // are caught before those bases.
        throw;
    } catch (const base::RunFailure& e) {
        return std::string("RunFailure: ") + e.what();
    } catch (const base::InputError& e) {
        return std::string("InputError: ") + e.what();
    } catch (const base::Cancelled& e) {
        return std::string("Cancelled: ") + e.what();
    } catch (const raster::ImageError& e) {
        return std::string("ImageError: ") + e.what();
    } catch (const raster::FontError& e) {
        return std::string("FontError: ") + e.what();
    } catch (const fs::filesystem_error& e) {
        std::string text = "FileError: " + base::describe_error(e.code());
        if (!e.path1().empty()) text += ": " + e.path1().string();
        return text;
    } catch (const cv::Exception& e) {
        return std::string("OpenCVError: ") + e.what();
    } catch (const std::system_error& e) {
        return std::string("SystemError: ") + e.what();
    } catch (const std::bad_alloc&) {
        return "MemoryError: メモリが足りません";
    } catch (const std::exception& e) {
        return std::string("Error: ") + e.what();
    } catch (...) {
        return "Error: 不明なエラー";
    }
}

}  // namespace

SelfTest::SelfTest(RunOptions options) : options_(std::move(options)) {
    if (!options_.find_ffmpeg) options_.find_ffmpeg = [] { return page_flip_video::find_ffmpeg(); };
    if (!options_.out) options_.out = &std::cout;
    // An explicit console_encoding wins over the locale's.
    codeset_ = options_.console_encoding.empty() ? console_codeset() : options_.console_encoding;
}

void SelfTest::_say(const std::string& text) {
    // The log keeps the unconverted UTF-8 text; only the console copy gets "?" substitutions.
    log_.push_back(text);
    *options_.out << to_console(text, codeset_) << '\n' << std::flush;
}

void SelfTest::_check(const std::string& name, const std::function<std::string()>& fn,
                      const std::string& remedy) {
    try {
        // fn() runs before push_back, so a throwing check adds only the row its handler pushes.
        // Warning derives from runtime_error, so its handler must come before the catch-all.
        results_.push_back({STATUS_OK, name, fn(), ""});
    } catch (const Warning& w) {
        results_.push_back({STATUS_WARN, name, w.what(), ""});
    } catch (...) {
        // failure_text rethrows the exception this handler caught to find its kind.
        results_.push_back({STATUS_NG, name, failure_text(), remedy});
    }
}

int SelfTest::run() {
    const auto resources = base::packaged_resource_dir(base::executable_dir());
    _say(std::string("自己診断: sorvane ") + base::version() +
         "  frozen=" + (resources ? "true" : "false") + "  " + runtime_version() +
         "  素材の置き場=" + (resources ? resources->string() : NOT_PACKAGED));

    // The temporary-folder row is recorded first, so it heads the result lines.
    const WorkDir work = make_work_dir(options_.work_parent);
    if (work.problem.empty())
        results_.push_back({STATUS_OK, TEMP_CHECK, work.path.string(), ""});
    else
        results_.push_back({STATUS_NG, TEMP_CHECK, work.problem, TEMP_REMEDY});
    // work.path goes in even when a problem was found; only the writing checks use it, and those
    // are skipped then.
    const CheckContext c{work.path, options_.find_ffmpeg, resources};
    // The checks that write into the working folder.
    auto writing = [&](const std::string& name, const std::function<std::string()>& fn,
                       const char* remedy) {
        if (work.problem.empty())
            _check(name, fn, remedy);
        else
            results_.push_back({STATUS_SKIP, name, "一時フォルダーが使えないため、行いません", ""});
    };

    _check(libraries_name(), check_libraries, REINSTALL);
    _check("同梱フォント（源暎アンチック）", check_font, FONT_REMEDY);
    _check("コマ検出", check_panels, REINSTALL);
    writing(
        "コマの切り抜きと、切り替えの動き", [&] { return check_cutout(c); }, REINSTALL);
    _check("上下の文字（ヘッダー・フッター）", check_bands, TEXT_REMEDY);
    _check("スマホの枠", check_phone, REINSTALL);
    _check("縦書きのカード", check_vertical_card, TEXT_REMEDY);
    _check("QRコード（文字カードの下）", check_qr_card, TEXT_REMEDY);
    writing(
        "ffmpeg の検出と、ダミー素材での動画づくり（コマ・カード・切り替え）",
        [&] { return check_video(c); }, FFMPEG_REMEDY);
    writing(
        "声・BGM・効果音の足し算", [&] { return check_mix(c); }, FFMPEG_REMEDY);
    _check("個別効果（揺れ・フラッシュ・色味）", check_effects, REINSTALL);
    // The window check runs only when a window program was given.
    if (!options_.window_program.empty())
        _check(
            WINDOW_CHECK, [&] { return check_window(options_.window_program); }, WINDOW_REMEDY);

    // Lines are printed only after every check has run.
    for (const Result& r : results_) _say(_result_line(r));
    _say(_summary(results_));

    bool report_failed = false;
    // An unset or empty variable writes no file. The file is truncated and filled from log_ in raw
    // UTF-8.
    if (const char* path = std::getenv("KOMA_SELFTEST_OUT"); path && *path) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        for (const std::string& line : log_) file << line << '\n';
        file.close();
        // Said after the log is complete, so it is never part of the file it is about.
        if (!file) {
            report_failed = true;
            *options_.out << to_console(std::string("[NG  ] 報告ファイル — KOMA_SELFTEST_OUT に"
                                                    "書き込めません: ") +
                                            path + "　→ 対処: " + REPORT_REMEDY,
                                        codeset_)
                          << std::endl;
        }
    }
    // A report file that cannot be written returns 1 even when every check passed. WARN and SKIP
    // rows alone never fail the run.
    if (report_failed) return 1;
    for (const Result& r : results_)
        if (r.status == STATUS_NG) return 1;
    return 0;
}

int run(const RunOptions& options) {
    return SelfTest(options).run();
}

std::string _result_line(const Result& r) {
    std::string status = r.status;
    // Pads the status to four characters: "NG" becomes "NG  " and "WARN" stays as is.
    if (status.size() < 4) status.append(4 - status.size(), ' ');
    std::string line = "[" + status + "] " + r.name;
    if (!r.detail.empty()) line += " — " + r.detail;
    // A remedy is shown only on NG lines.
    if (r.status == STATUS_NG && !r.remedy.empty()) line += "　→ 対処: " + r.remedy;
    return line;
}

std::string _summary(const std::vector<Result>& results) {
    int ok = 0, warn = 0, bad = 0, skipped = 0;
    for (const Result& r : results) {
        // Any status other than WARN, NG or SKIP counts as OK.
        if (r.status == STATUS_WARN)
            ++warn;
        else if (r.status == STATUS_NG)
            ++bad;
        else if (r.status == STATUS_SKIP)
            ++skipped;
        else
            ++ok;
    }
    // The denominator is every result, warned and skipped ones included. For example, 12 results
    // with 10 OK, 1 WARN and 1 SKIP give "SELFTEST: PASS（10/12 OK、警告 1、省略 1）". FAIL appears only
    // when some result is NG.
    std::string s = std::string("SELFTEST: ") + (bad ? "FAIL" : "PASS") + "（" +
                    std::to_string(ok) + "/" + std::to_string(results.size()) + " OK";
    if (warn) s += "、警告 " + std::to_string(warn);
    if (bad) s += "、失敗 " + std::to_string(bad);
    if (skipped) s += "、省略 " + std::to_string(skipped);
    return s + "）";
}

}  // namespace koma_selftest
