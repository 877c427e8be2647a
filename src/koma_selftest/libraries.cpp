// The libraries check and the runtime field: every library the program links is called once
// and asked for its own version, so the report shows what this machine really loaded rather
// than what the build was compiled against.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <mupdf/fitz.h>
#include <qrencode.h>
#include <sndfile.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#include <yaml-cpp/yaml.h>

#include <QtGlobal>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "base/errors.hpp"
#include "base/text.hpp"
#include "koma_selftest/checks_internal.hpp"

namespace koma_selftest {

namespace {

// One library: the name the check shows, the name its version goes by, and a call into it that
// returns its version ("" when it reports none) and throws when the library does not work.
struct Library {
    const char* shown;
    const char* versioned;
    std::string (*load)();
};

std::string load_opencv() {
    // The three parts the pipeline uses: arrays, morphology and labelling, image files.
    cv::Mat grey(16, 16, CV_8UC1, cv::Scalar(0));
    grey(cv::Rect(4, 4, 8, 8)).setTo(255);
    cv::morphologyEx(grey, grey, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8UC1));
    cv::Mat labels;
    std::vector<unsigned char> png;
    if (cv::connectedComponents(grey, labels) != 2 || !cv::imencode(".png", grey, png))
        throw base::RunFailure("OpenCV が正しく動きません");
    return cv::getVersionString();
}

std::string load_mupdf() {
    // MuPDF is linked statically, so its version is the one built in. A context is only made
    // when the library's own version equals the one the call names, so making one confirms it.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw base::RunFailure("PDF の部品（MuPDF）が読めません");
    fz_drop_context(ctx);
    return FZ_VERSION;
}

std::string load_freetype() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) throw base::RunFailure("FreeType が読めません");
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(lib, &major, &minor, &patch);
    FT_Done_FreeType(lib);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string load_qrencode() {
    QRcode* code = QRcode_encodeString("https://example.com/", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) throw base::RunFailure("QRコードの部品（qrencode）が読めません");
    QRcode_free(code);
    return QRcode_APIVersionString();
}

std::string load_sndfile() {
    // "libsndfile-1.2.0": the name is already shown before the version.
    std::string v = sf_version_string();
    const std::string prefix = "libsndfile-";
    if (v.rfind(prefix, 0) == 0) v.erase(0, prefix.size());
    return v;
}

std::string load_yaml() {
    if (YAML::Load("a: 1")["a"].as<int>() != 1)
        throw base::RunFailure("YAML の部品（yaml-cpp）が正しく動きません");
    return "";  // yaml-cpp has no way to tell its version
}

std::string load_icu() {
    if (!u_isdigit(0xFF11)) throw base::RunFailure("ICU が正しく動きません");  // "１"
    UVersionInfo info;
    u_getVersion(info);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(info, text);
    return text;
}

std::string load_qt() {
    return qVersion();
}

const Library LIBRARIES[] = {
    {"OpenCV", "OpenCV", load_opencv},
    {"PDF", "MuPDF", load_mupdf},
    {"FreeType", "FreeType", load_freetype},
    {"qrencode", "qrencode", load_qrencode},
    {"libsndfile", "libsndfile", load_sndfile},
    {"yaml-cpp", "yaml-cpp", load_yaml},
    {"ICU", "ICU", load_icu},
    {"Qt", "Qt", load_qt},
};

}  // namespace

std::string runtime_version() {
    std::string s = "runtime=";
#if defined(_GLIBCXX_RELEASE)
    s += "libstdc++ " + std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")";
#elif defined(_LIBCPP_VERSION)
    s += "libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(_MSC_VER)
    s += "MSVC " + std::to_string(_MSC_VER);
#else
    s += "C++ " + std::to_string(__cplusplus);
#endif
#if defined(__GLIBC__)
    s += std::string(" / glibc ") + gnu_get_libc_version();
#endif
    return s;
}

std::string libraries_name() {
    std::vector<std::string> names;
    for (const Library& lib : LIBRARIES) names.push_back(lib.shown);
    return "部品（" + base::join(names, "・") + "）";
}

std::string check_libraries() {
    std::vector<std::string> versions;
    for (const Library& lib : LIBRARIES) {
        const std::string v = lib.load();
        if (!v.empty()) versions.push_back(std::string(lib.versioned) + " " + v);
    }
    return base::join(versions, " / ");
}

}  // namespace koma_selftest
