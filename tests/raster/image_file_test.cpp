// The one reader of page files: which files it opens at all, and which pictures it refuses from
// their headers before anything is decoded.
#include "raster/image_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hostile.hpp"
#include "raster/image.hpp"

namespace {

namespace fs = std::filesystem;

// The message read_rgb gives for `path`, or "" when it reads.
std::string refusal(const fs::path& path) {
    // An ImageError becomes its message; any other exception escapes and fails the calling test.
    try {
        raster::read_rgb(path.string());
    } catch (const raster::ImageError& e) {
        return e.what();
    }
    return "";
}

// 20000×20000 is 400 million pixels, and 200000×1000 is 200 million. Two of the names give the
// wrong extension, so the refusal has to come from the bytes, not the name.
TEST(PageFile, PicturesThatClaimTooManyPixelsAreRefusedFromTheirHeader) {
    const base::TempDir dir;
    // Each would decode to gigabytes; the header says so first, whatever the name says.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"stray.jpg", fixtures::jpeg_claiming(20000, 20000)},
        {"tiff_named.png", fixtures::tiff_claiming(20000, 20000)},
        {"wide.png", fixtures::png_claiming(200000, 1000)},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.path() / c.name;
        fixtures::write_bytes(p, c.bytes);
        EXPECT_NE(refusal(p).find("画像が大きすぎます"), std::string::npos) << c.name;
        // The same bytes handed straight to checked_image_size must throw too, with no file in
        // between.
        EXPECT_THROW(raster::checked_image_size(c.bytes, p.string()), raster::ImageError);
    }
}

TEST(PageFile, OnlyRegularFilesOfABoundedSizeAreRead) {
    const base::TempDir dir;
    const fs::path big = dir.path() / "big.jpg";
    {
        // Sparse: the size is there without the bytes.
        std::ofstream(big) << "";
        // One byte over MAX_IMAGE_FILE_BYTES, so the reader must refuse from the file's size
        // without reading its content.
        fs::resize_file(big, static_cast<std::uintmax_t>(raster::MAX_IMAGE_FILE_BYTES) + 1);
    }
    const fs::path empty = dir.path() / "empty.png";
    fixtures::write_bytes(empty, "");
    const fs::path text = dir.path() / "text.jpg";
    fixtures::write_bytes(text, "not a picture at all");
    // Opening a FIFO for reading blocks until a writer appears, so this case hangs rather than
    // fails if the kind of file is not checked first.
    const fixtures::Fifo fifo(dir.path() / "pipe.png");
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {big, "画像ファイルが大きすぎます"},
        {empty, "画像ファイルを読み込めません"},
        {text, "画像ファイルを読み込めません"},
        {dir.path() / "pipe.png", "ふつうのファイルではありません"},
        {dir.path(), "ふつうのファイルではありません"},
        {"/dev/zero", "ふつうのファイルではありません"},
        {dir.path() / "missing.png", "画像ファイルが見つかりません"},
    };
    // Each refusal must give its reason and also name the path it refused.
    for (const auto& c : cases) {
        const std::string why = refusal(c.path);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.path << ": " << why;
        EXPECT_NE(why.find(c.path.string()), std::string::npos) << why;
    }
}

TEST(PageFile, HeaderSizesOfEveryDecodedFormatMatchTheDecoder) {
    // 53×37 is neither square nor even, so a swapped width and height or a rounded size shows up.
    const cv::Mat colour(37, 53, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat grey(37, 53, CV_8UC1, cv::Scalar(90));
    for (const char* ext : {".jpg", ".png", ".bmp", ".tiff", ".webp", ".pgm", ".ppm", ".ras"}) {
        // Formats this OpenCV build cannot write are skipped, not failed.
        if (!cv::haveImageWriter(ext)) continue;
        std::vector<unsigned char> buf;
        // OpenCV writes PGM from one channel only.
        const bool one_channel = std::string(ext) == ".pgm";
        ASSERT_TRUE(cv::imencode(ext, one_channel ? grey : colour, buf)) << ext;
        const std::string bytes(buf.begin(), buf.end());
        // The size read from the header must equal what a full decode yields, for every format.
        EXPECT_EQ(raster::checked_image_size(bytes, ext), cv::Size(53, 37)) << ext;
        EXPECT_EQ(raster::decode_grey(bytes, 1).size(), cv::Size(53, 37)) << ext;
    }
}

TEST(PageFile, GreyJpegDecodeMatchesOpenCvsAndStaysQuiet) {
    cv::Mat page = fixtures::draw_page(fixtures::manga_layout(800, 1200, 0), 3);
    cv::Mat bgr;
    cv::cvtColor(page, bgr, cv::COLOR_RGB2BGR);
    std::vector<unsigned char> buf;
    cv::imencode(".jpg", bgr, buf);
    std::string bytes(buf.begin(), buf.end());
    for (const int reduce : {1, 2, 4, 8}) {
        // Each reduction maps to OpenCV's matching reduced greyscale flag, so 2 compares against
        // IMREAD_REDUCED_GRAYSCALE_2.
        const int flag = reduce == 1   ? cv::IMREAD_GRAYSCALE
                         : reduce == 2 ? cv::IMREAD_REDUCED_GRAYSCALE_2
                         : reduce == 4 ? cv::IMREAD_REDUCED_GRAYSCALE_4
                                       : cv::IMREAD_REDUCED_GRAYSCALE_8;
        const cv::Mat ours = raster::decode_grey(bytes, reduce);
        const cv::Mat theirs = cv::imdecode(buf, flag);
        ASSERT_EQ(ours.size(), theirs.size()) << reduce;
        // A norm of zero means every pixel is identical, not merely close.
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0) << reduce;
    }
    // Stray bytes before the frame header: libjpeg warns, and nothing of it is printed.
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes.insert(sof, "\x01\x02\x03");
    // Everything written to stderr during the decode is collected, so any warning text would
    // appear in `printed`.
    testing::internal::CaptureStderr();
    const cv::Mat decoded = raster::decode_grey(bytes, 2);
    const std::string printed = testing::internal::GetCapturedStderr();
    // 800×1200 halved is 400×600, which shows the stray bytes did not stop the decode.
    EXPECT_EQ(decoded.size(), cv::Size(400, 600));
    EXPECT_EQ(printed, "");
}

}  // namespace
