#include "koma_selftest/selftest.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <system_error>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "koma_selftest/checks_internal.hpp"
#include "koma_selftest/selftest_internal.hpp"
#include "page_flip_video/ffmpeg.hpp"
#include "raster/image.hpp"
#include "raster/text.hpp"

namespace koma_selftest {

namespace {

constexpr const char* NOT_PACKAGED = "(ソース実行)";

// A new folder "koma_selftest_…" in `parent`. When it cannot be made, the name it would have
// had: the checks that write into it then fail one by one with the reason, and the rest still
// run.
fs::path make_work_dir(const fs::path& parent) {
    std::error_code ec;
    const fs::path folder = parent.empty() ? fs::temp_directory_path(ec) : parent;
    std::string templ = (folder / "koma_selftest_XXXXXX").string();
    if (::mkdtemp(templ.data())) return templ;
    return folder / "koma_selftest_";
}

// "{kind}: {message}" of the failure being handled.
std::string failure_text() {
    try {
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
    codeset_ = options_.console_encoding.empty() ? console_codeset() : options_.console_encoding;
}

void SelfTest::_say(const std::string& text) {
    log_.push_back(text);
    *options_.out << to_console(text, codeset_) << '\n' << std::flush;
}

void SelfTest::_check(const std::string& name, const std::function<std::string()>& fn) {
    try {
        results_.push_back({STATUS_OK, name, fn()});
    } catch (const Warning& w) {
        results_.push_back({STATUS_WARN, name, w.what()});
    } catch (...) {
        results_.push_back({STATUS_NG, name, failure_text()});
    }
}

int SelfTest::run() {
    const auto resources = base::packaged_resource_dir(base::executable_dir());
    _say("自己診断: frozen=" + std::string(resources ? "true" : "false") + "  " +
         runtime_version() + "  素材の置き場=" + (resources ? resources->string() : NOT_PACKAGED));

    const CheckContext c{make_work_dir(options_.work_parent), options_.find_ffmpeg, resources};
    _check(libraries_name(), check_libraries);
    _check("同梱フォント（源暎アンチック）", check_font);
    _check("コマ検出", check_panels);
    _check("コマの切り抜きと、切り替えの動き", [&] { return check_cutout(c); });
    _check("上下の文字（ヘッダー・フッター）", check_bands);
    _check("スマホの枠", check_phone);
    _check("縦書きのカード", check_vertical_card);
    _check("QRコード（文字カードの下）", check_qr_card);
    _check("ffmpeg の検出と、ダミー素材での動画づくり（コマ・カード・切り替え）",
           [&] { return check_video(c); });
    _check("声・BGM・効果音の足し算", [&] { return check_mix(c); });
    _check("個別効果（揺れ・フラッシュ・色味）", check_effects);

    for (const Result& r : results_) _say(_result_line(r));
    _say(_summary(results_));

    if (const char* path = std::getenv("KOMA_SELFTEST_OUT"); path && *path) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        for (const std::string& line : log_) file << line << '\n';
        file.close();
        // Said after the log is complete, so it is never part of the file it is about.
        if (!file)
            *options_.out << to_console(std::string("KOMA_SELFTEST_OUT に書き込めません: ") + path,
                                        codeset_)
                          << std::endl;
    }
    for (const Result& r : results_)
        if (r.status == STATUS_NG) return 1;
    return 0;
}

int run(const RunOptions& options) {
    return SelfTest(options).run();
}

std::string _result_line(const Result& r) {
    std::string status = r.status;
    if (status.size() < 4) status.append(4 - status.size(), ' ');
    std::string line = "[" + status + "] " + r.name;
    if (!r.detail.empty()) line += " — " + r.detail;
    return line;
}

std::string _summary(const std::vector<Result>& results) {
    int ok = 0, warn = 0, bad = 0;
    for (const Result& r : results) {
        if (r.status == STATUS_WARN)
            ++warn;
        else if (r.status == STATUS_NG)
            ++bad;
        else
            ++ok;
    }
    std::string s = std::string("SELFTEST: ") + (bad ? "FAIL" : "PASS") + "（" +
                    std::to_string(ok) + "/" + std::to_string(results.size()) + " OK";
    if (warn) s += "、警告 " + std::to_string(warn);
    if (bad) s += "、失敗 " + std::to_string(bad);
    return s + "）";
}

}  // namespace koma_selftest
