/*
 * Tests raster compositing, shape drawing and image reading. Compositing and drawing use tiny
 * pictures with hand-computed pixels. The reading tests hold read_rgb to OpenCV: JPEGs, whole,
 * reduced or cut off, must decode to the same RGB pixels. PNGs are built byte by byte with be32,
 * png_chunk, png_header, PngParts, zlib_stream, declare_window and filtered_rows. The quick path,
 * decode_png_rgb, must decode each exactly as OpenCV does or return empty, leaving read_rgb to
 * OpenCV. Further cases fix read-error wording and detect truncated files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/image_compare.hpp"
#include "raster/compose.hpp"
#include "raster/draw.hpp"
#include "raster/image.hpp"
#include "raster/image_internal.hpp"
#include "raster/png_fast_internal.hpp"

namespace {

using cv::Vec3b;

// src is 5 wide and 4 high; dst is 8 by 6. At (−2, −1), src's columns 2 to 4 and rows 1 to 3 land:
// 3 × 3 = 9. At (6, 4), two columns and two rows fit: 4. At (−5, 0) and (8, 6), src lies wholly
// outside: 0.
TEST(Compose, PasteClipsAtEveryEdge) {
    const cv::Mat src(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    struct Case {
        cv::Point at;
        int painted;  // pixels of src that land inside the 8×6 destination
    };
    const Case cases[] = {{{0, 0}, 20}, {{-2, -1}, 9}, {{6, 4}, 4}, {{-5, 0}, 0}, {{8, 6}, 0}};
    for (const auto& c : cases) {
        cv::Mat dst(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
        raster::paste(dst, src, c.at);
        cv::Mat hit;
        cv::inRange(dst, cv::Scalar(10, 20, 30), cv::Scalar(10, 20, 30), hit);
        EXPECT_EQ(cv::countNonZero(hit), c.painted) << c.at;
    }
    cv::Mat dst(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
    raster::paste(dst, src, {-2, -1});
    // With src at (−2, −1), dst row 2, column 2 takes src's last row and last column. One row
    // lower or one column right falls beyond src and stays black.
    EXPECT_EQ(dst.at<Vec3b>(2, 2), Vec3b(10, 20, 30));
    EXPECT_EQ(dst.at<Vec3b>(3, 2), Vec3b(0, 0, 0));
    EXPECT_EQ(dst.at<Vec3b>(2, 3), Vec3b(0, 0, 0));
}

// Everything outside the hole is the background's; a hole off the image copies it whole.
TEST(Compose, CopyAroundCopiesAllButTheHole) {
    cv::Mat bg(30, 40, CV_8UC3);
    cv::randu(bg, 0, 256);
    for (const cv::Rect hole :
         {cv::Rect(5, 6, 10, 12), cv::Rect(-5, -5, 12, 50), cv::Rect(30, 20, 30, 30),
          cv::Rect(0, 0, 40, 30), cv::Rect(50, 50, 5, 5)}) {
        // The visible part of the hole is copied back from the background before the comparison,
        // so only pixels outside the hole are checked. The holes lie inside, hang over edges,
        // cover everything, or miss the image.
        cv::Mat out = raster::copy_around(bg, hole);
        const cv::Rect inside = hole & cv::Rect(0, 0, 40, 30);
        if (!inside.empty()) bg(inside).copyTo(out(inside));
        EXPECT_TRUE(fixtures::images_match(out, bg)) << hole;
    }
}

TEST(Compose, AlphaCompositeAndMasksWeighByOpacity) {
    cv::Mat dst(1, 3, CV_8UC3, cv::Scalar(100, 0, 200));
    cv::Mat rgba(1, 3, CV_8UC4);
    rgba.at<cv::Vec4b>(0, 0) = {0, 255, 0, 0};
    rgba.at<cv::Vec4b>(0, 1) = {0, 255, 0, 255};
    rgba.at<cv::Vec4b>(0, 2) = {0, 255, 0, 128};
    // Alpha 0 leaves the destination and 255 replaces it. For 128: 100 × 127/255 ≈ 49.8 → 50, 255
    // × 128/255 = 128 and 200 × 127/255 ≈ 99.6 → 100, so results round to nearest.
    raster::alpha_composite(dst, rgba, {0, 0});
    EXPECT_EQ(dst.at<Vec3b>(0, 0), Vec3b(100, 0, 200));
    EXPECT_EQ(dst.at<Vec3b>(0, 1), Vec3b(0, 255, 0));
    EXPECT_EQ(dst.at<Vec3b>(0, 2), Vec3b(50, 128, 100));

    cv::Mat img(1, 2, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat mask = (cv::Mat_<unsigned char>(1, 2) << 255, 64);
    // The mask weighs the colour the same way: 64 over black gives 255 × 64/255 = 64.
    raster::overlay_colour(img, cv::Scalar(255, 255, 255), mask);
    EXPECT_EQ(img.at<Vec3b>(0, 0), Vec3b(255, 255, 255));
    EXPECT_EQ(img.at<Vec3b>(0, 1), Vec3b(64, 64, 64));
}

TEST(Compose, BlendAndTruncatingScale) {
    const cv::Mat a(2, 2, CV_8UC3, cv::Scalar(0, 100, 255));
    const cv::Mat b(2, 2, CV_8UC3, cv::Scalar(255, 100, 255));
    // The weight 0.25 goes to b: 0 × 0.75 + 255 × 0.25 = 63.75, rounded to 64. scale_truncate
    // below cuts instead of rounding.
    EXPECT_EQ(raster::blend(a, b, 0.25).at<Vec3b>(1, 1), Vec3b(64, 100, 255));
    // Whole part of v × 0.55: 255 → 140 (140.25), 100 → 55 exactly, 1 → 0.
    const cv::Mat v = (cv::Mat_<unsigned char>(1, 3) << 255, 100, 1);
    const cv::Mat d = raster::scale_truncate(v, 0.55);
    EXPECT_EQ(d.at<unsigned char>(0, 0), 140);
    EXPECT_EQ(d.at<unsigned char>(0, 1), 55);
    EXPECT_EQ(d.at<unsigned char>(0, 2), 0);
}

TEST(Draw, ShapesCoverTheirPixels) {
    cv::Mat img(40, 40, CV_8UC1, cv::Scalar(0));
    raster::fill_rect(img, {2, 3}, {11, 12}, cv::Scalar(255));  // both corners inclusive
    // Columns 2 to 11 and rows 3 to 12 are ten each, 100 pixels. at() takes the row first, so (3,
    // 2) and (12, 11) are the two corners.
    EXPECT_EQ(cv::countNonZero(img), 100);
    EXPECT_EQ(img.at<unsigned char>(3, 2), 255);
    EXPECT_EQ(img.at<unsigned char>(12, 11), 255);

    img.setTo(0);
    raster::fill_disc(img, {20, 20}, 10, cv::Scalar(255));
    // Pixels whose centres lie within about half a pixel of the circle count as covered.
    EXPECT_GE(cv::countNonZero(img), std::numbers::pi * 9.5 * 9.5);
    // The bounds are π × 9.5² ≈ 283.5 and π × 10.6² ≈ 353.0 pixels.
    EXPECT_LE(cv::countNonZero(img), std::numbers::pi * 10.6 * 10.6);

    img.setTo(0);
    // With radius 8, the corner pixel (5, 5) lies outside the arc, while the middle of the top
    // edge stays painted.
    raster::fill_rounded_rect(img, {5, 5}, {34, 34}, 8, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(5, 20), 255);   // straight edge
    EXPECT_EQ(img.at<unsigned char>(20, 20), 255);  // inside
    EXPECT_EQ(img.at<unsigned char>(5, 5), 0);      // the corner is cut away
    EXPECT_EQ(img.at<unsigned char>(34, 34), 0);

    img.setTo(0);
    raster::outline_rounded_rect(img, {5, 5}, {34, 34}, 8, 3, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(6, 20), 255);  // in the ring
    EXPECT_EQ(img.at<unsigned char>(20, 20), 0);   // inside left alone
    EXPECT_EQ(img.at<unsigned char>(9, 20), 0);

    img.setTo(0);
    // The triangle holds the points with x + y ≤ 39, so (5, 5) is inside and (35, 35), summing to
    // 70, is not.
    raster::fill_polygon(img, {{0, 0}, {39, 0}, {0, 39}}, cv::Scalar(255));
    EXPECT_EQ(img.at<unsigned char>(5, 5), 255);
    EXPECT_EQ(img.at<unsigned char>(35, 35), 0);
}

TEST(ImageFiles, RoundTripKeepsRedFirstAndNormalisesChannels) {
    base::TempDir dir;
    const std::string png = (dir.path() / "red.png").string();
    cv::Mat red(6, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    raster::write_image(png, red);
    // The file holds red, as any other program sees it (OpenCV reads BGR).
    EXPECT_EQ(cv::imread(png).at<Vec3b>(0, 0), Vec3b(0, 0, 255));
    // write_image takes RGB, and read_rgb turns the file's pixels back to red first.
    EXPECT_EQ(raster::read_rgb(png).at<Vec3b>(5, 3), Vec3b(255, 0, 0));

    // Grey and RGBA files come back as RGB.
    const std::string grey = (dir.path() / "grey.png").string();
    cv::imwrite(grey, cv::Mat(3, 3, CV_8UC1, cv::Scalar(77)));
    const cv::Mat g = raster::read_rgb(grey);
    ASSERT_EQ(g.type(), CV_8UC3);
    EXPECT_EQ(g.at<Vec3b>(1, 1), Vec3b(77, 77, 77));
    const std::string rgba = (dir.path() / "rgba.png").string();
    // The OpenCV scalar is BGRA, so the file holds red 30, green 20, blue 10. read_rgb returns
    // them red first and drops the alpha without blending, even though it is 0.
    cv::imwrite(rgba, cv::Mat(3, 3, CV_8UC4, cv::Scalar(10, 20, 30, 0)));
    const cv::Mat c = raster::read_rgb(rgba);
    ASSERT_EQ(c.type(), CV_8UC3);
    EXPECT_EQ(c.at<Vec3b>(0, 0), Vec3b(30, 20, 10));
}

TEST(ImageFiles, ReducedJpegDecodeAndErrors) {
    base::TempDir dir;
    const std::string jpg = (dir.path() / "P001.jpg").string();
    fixtures::write_image(jpg, fixtures::solid_page(800, 1200, cv::Scalar(200, 200, 200)));
    // A reduction of 4 decodes the page at a quarter of each side; cv::Size lists the width first.
    EXPECT_EQ(raster::read_rgb(jpg, 4).size(), cv::Size(200, 300));
    EXPECT_THROW(raster::read_rgb((dir.path() / "none.jpg").string()), raster::ImageError);
    const std::string bad = (dir.path() / "bad.jpg").string();
    fixtures::write_bytes(bad, "not an image");
    EXPECT_THROW(raster::read_rgb(bad), raster::ImageError);
    // A JPEG marker with nothing decodable behind it fails as plainly.
    fixtures::write_bytes(bad, std::string("\xFF\xD8\xFF\xE0", 4) + "broken");
    EXPECT_THROW(raster::read_rgb(bad), raster::ImageError);
}

// JPEGs are decoded straight to RGB: the very pixels OpenCV's BGR decode gives once turned
// round, for colour, grey and progressive files, whole and reduced, and for a cut-off file.
TEST(ImageFiles, JpegDecodesToTheSamePixelsAsOpenCV) {
    base::TempDir dir;
    cv::Mat colour(301, 203, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(5, 5), 0);  // something worth compressing
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        cv::Mat picture;
        std::vector<int> params;
    } cases[] = {
        {"colour.jpg", colour, {}},
        {"grey.jpg", grey, {}},
        {"progressive.jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
    };
    // Each reduction factor is paired with the OpenCV flag that decodes at the same scale.
    const std::pair<int, int> reductions[] = {
        {1, cv::IMREAD_COLOR}, {2, cv::IMREAD_REDUCED_COLOR_2}, {4, cv::IMREAD_REDUCED_COLOR_4}};
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.name).string();
        ASSERT_TRUE(cv::imwrite(path, c.picture, c.params));
        const std::string bytes = base::read_file(path);
        const std::string cut = (dir.path() / (std::string("cut_") + c.name)).string();
        // Two thirds of the bytes make a cut-off file that OpenCV still decodes in part; read_rgb
        // must give that partial picture too.
        fixtures::write_bytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
        for (const std::string& file : {path, cut})
            for (const auto& [reduce, flags] : reductions) {
                cv::Mat expected;
                cv::cvtColor(cv::imread(file, flags | cv::IMREAD_IGNORE_ORIENTATION), expected,
                             cv::COLOR_BGR2RGB);
                EXPECT_TRUE(fixtures::images_match(raster::read_rgb(file, reduce), expected, 0.0))
                    << file << " at 1/" << reduce;
            }
    }
}

// The message of read_rgb's ImageError, or "" when it read the file.
std::string read_error(const std::string& path) {
    try {
        raster::read_rgb(path);
    } catch (const raster::ImageError& e) {
        return e.what();
    }
    return "";
}

// PNG files put together byte by byte, so that every filter type, chunk order and fault can be
// chosen.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data only, while the CRC covers type and data. good_crc false adds 1 to
// the CRC, so exactly this chunk fails its check.
std::string png_chunk(const std::string& name, const std::string& data, bool good_crc = true) {
    const std::string body = name + data;
    const auto crc =
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc) + (good_crc ? 0 : 1));
}

// IHDR's 13 bytes: width, height, bit depth, colour type, compression 0, filter method 0 and
// interlace method.
std::string png_header(std::uint32_t width, std::uint32_t height, int depth, int colour,
                       int interlace = 0) {
    return png_chunk("IHDR", be32(width) + be32(height) +
                                 std::string{char(depth), char(colour), 0, 0, char(interlace)});
}

// file() writes the PNG signature, the header, `before`, one IDAT chunk per entry of idat (an
// empty entry still makes a chunk), `after`, and IEND unless end is false. Because the parts are
// kept apart, a case can swap one and keep the rest.
struct PngParts {
    std::string header, before;     // IHDR; the chunks between it and the image data
    std::vector<std::string> idat;  // the contents of each IDAT chunk
    std::string after;              // the chunks between the image data and IEND
    bool end = true;
    std::string file() const {
        std::string f = "\x89PNG\r\n\x1a\n" + header + before;
        for (const auto& d : idat) f += png_chunk("IDAT", d);
        return f + after + (end ? png_chunk("IEND", "") : "");
    }
};

// The whole stream goes in one IDAT, nothing follows it, and IEND is present.
PngParts png_parts(const std::string& header, const std::string& before,
                   const std::string& stream) {
    PngParts p;
    p.header = header;
    p.before = before;
    p.idat = {stream};
    return p;
}

// deflateBound sizes the buffer so one Z_FINISH call completes the stream. Level 0 stores the data
// uncompressed, and window_bits 15 is zlib's largest window.
std::string zlib_stream(const std::string& raw, int level = 9, int window_bits = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The same zlib stream with a header that declares a window of 2^(8 + cinfo) bytes.
std::string declare_window(std::string stream, int cinfo) {
    stream[0] = char(cinfo << 4 | 8);
    int flg = static_cast<unsigned char>(stream[1]) & 0xC0;
    flg += (31 - (static_cast<unsigned char>(stream[0]) * 256 + flg) % 31) % 31;
    stream[1] = char(flg);
    return stream;
}

// The rows of an 8-bit picture of 1 to 4 channels, each filtered with the type filter(y) and led
// by that type's byte (a type above 4 leaves the row as it is).
template <class Filter>
std::string filtered_rows(const cv::Mat& pixels, Filter filter) {
    const int bpp = pixels.channels();
    const int n = pixels.cols * bpp;
    const std::vector<unsigned char> zeros(n, 0);
    std::string out;
    for (int y = 0; y < pixels.rows; ++y) {
        const unsigned char* x = pixels.ptr<unsigned char>(y);
        const unsigned char* up = y > 0 ? pixels.ptr<unsigned char>(y - 1) : zeros.data();
        const int type = filter(y);
        out += char(type);
        for (int i = 0; i < n; ++i) {
            const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                      pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[] = {0, a, b, (a + b) / 2, paeth};
            out += char(x[i] - (type <= 4 ? predicted[type] : 0));
        }
    }
    return out;
}

// Random samples, the upper half of the rows from only four values (0, 85, 170, 255) so that
// the Paeth predictor's ties and the average of two large samples come often.
cv::Mat png_test_pixels(int width, int height, int channels) {
    cv::Mat full(height, width, CV_8UC(channels)), few(height, width, CV_8UC(channels));
    cv::randu(full, 0, 256);
    cv::randu(few, 0, 4);
    few *= 85;
    few.rowRange(0, height / 2).copyTo(full.rowRange(0, height / 2));
    return full;
}

// What OpenCV decodes from the bytes, as read_rgb asks it, turned to RGB: empty where it fails.
cv::Mat opencv_rgb(const std::string& bytes) {
    return raster::decode_with_opencv(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Every 8-bit non-interlaced grey, grey+alpha, RGB and RGBA PNG is decoded by the quick path to
// the very pixels OpenCV gives: every filter type for every sample width, first row included,
// image data split over several chunks (one empty), ancillary chunks that OpenCV leaves unused
// (a transparent colour, a gamma far from 1, a private chunk), and files libpng wrote itself,
// stored and compressed, with a window smaller than 32 KiB for a small picture.
TEST(ImageFiles, PngDecodesToTheSamePixelsAsOpenCV) {
    base::TempDir dir;
    cv::setRNGSeed(7);
    struct Made {
        std::string name, bytes;
        cv::Mat rgb;  // the picture written, as RGB; empty for files written by OpenCV
    };
    std::vector<Made> files;
    const std::pair<int, int> kinds[] = {{0, 1}, {4, 2}, {2, 3}, {6, 4}};  // colour type, samples
    for (const auto& [colour, channels] : kinds)
        for (int first = 0; first < 5; ++first) {
            const cv::Mat pixels = png_test_pixels(13, 10, channels);
            const std::string z =
                zlib_stream(filtered_rows(pixels, [&](int y) { return (y + first) % 5; }));
            PngParts png =
                png_parts(png_header(13, 10, 8, colour), png_chunk("gAMA", be32(20000)), "");
            const unsigned char* p0 = pixels.ptr<unsigned char>(0);
            // The tRNS colour is the first pixel's own value, so the transparent colour really
            // occurs in the picture.
            if (colour == 0) png.before += png_chunk("tRNS", std::string{0, char(p0[0])});
            if (colour == 2)
                png.before +=
                    png_chunk("tRNS", std::string{0, char(p0[0]), 0, char(p0[1]), 0, char(p0[2])});
            png.before += png_chunk("pHYs", be32(2835) + be32(2835) + "\x01");
            png.before += png_chunk("soRv", "private");
            // The image data is spread over four chunks: the two zlib header bytes alone, the
            // first half, an empty chunk and the rest.
            png.idat = {z.substr(0, 2), z.substr(2, z.size() / 2), "", z.substr(2 + z.size() / 2)};
            png.after = png_chunk("tEXt", std::string("Comment\0made by hand", 20));
            cv::Mat rgb;
            // The picture as intended in RGB: alpha dropped and grey copied into all three
            // channels.
            if (channels == 2) {
                cv::extractChannel(pixels, rgb, 0);
                cv::cvtColor(rgb, rgb, cv::COLOR_GRAY2RGB);
            } else if (channels == 4) {
                cv::cvtColor(pixels, rgb, cv::COLOR_RGBA2RGB);
            } else if (channels == 1) {
                cv::cvtColor(pixels, rgb, cv::COLOR_GRAY2RGB);
            } else {
                rgb = pixels;
            }
            files.push_back(
                {"made_" + std::to_string(colour) + "_" + std::to_string(first), png.file(), rgb});
        }
    cv::Mat colour(203, 301, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(5, 5), 0);
    cv::Mat grey, bgra;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
    // Alpha follows the column index cut to a byte, so it varies across the 301 columns and wraps
    // past 255.
    bgra.forEach<cv::Vec4b>([](cv::Vec4b& px, const int* at) { px[3] = uchar(at[1]); });
    // Each picture is encoded at compression 0, 1 and 9, so both stored and compressed streams
    // occur.
    for (const cv::Mat& picture : {colour, grey, bgra, cv::Mat(grey, cv::Rect(0, 0, 20, 10))})
        for (const int level : {0, 1, 9}) {
            std::vector<unsigned char> encoded;
            ASSERT_TRUE(
                cv::imencode(".png", picture, encoded, {cv::IMWRITE_PNG_COMPRESSION, level}));
            files.push_back({"opencv_" + std::to_string(picture.channels()) + "_" +
                                 std::to_string(picture.cols) + "_" + std::to_string(level),
                             std::string(encoded.begin(), encoded.end()), cv::Mat()});
        }
    // Every file must be readable by OpenCV and accepted by the quick path. Hand-made files are
    // also checked against the picture they were built from, so a fault shared by both decoders
    // cannot pass. read_rgb from disk must agree as well.
    for (const auto& f : files) {
        const std::string path = (dir.path() / (f.name + ".png")).string();
        fixtures::write_bytes(path, f.bytes);
        const cv::Mat expected = opencv_rgb(f.bytes);
        ASSERT_FALSE(expected.empty()) << f.name;
        const cv::Mat fast = raster::decode_png_rgb(f.bytes);
        ASSERT_FALSE(fast.empty()) << f.name << " was left to OpenCV";
        EXPECT_TRUE(fixtures::images_match(fast, expected)) << f.name;
        if (!f.rgb.empty()) {
            EXPECT_TRUE(fixtures::images_match(fast, f.rgb)) << f.name;
        }
        EXPECT_TRUE(fixtures::images_match(raster::read_rgb(path), expected)) << f.name;
    }
}

// What the quick path does not take, or finds irregular, it leaves whole to OpenCV: read_rgb
// then gives OpenCV's pixels, or says the file cannot be read, as it always did.
TEST(ImageFiles, PngQuickPathLeavesTheRestToOpenCV) {
    base::TempDir dir;
    cv::setRNGSeed(11);
    const cv::Mat pixels = png_test_pixels(13, 10, 3);
    const auto filters = [](int y) { return y % 5; };
    const std::string raw = filtered_rows(pixels, filters);
    const std::string z = zlib_stream(raw);
    const PngParts rgb = png_parts(png_header(13, 10, 8, 2), "", z);
    // The ten rows are equally long, each a filter byte and 39 samples, so a tenth of the raw data
    // is exactly one row.
    const std::string one_row = raw.substr(0, raw.size() / 10);
    // Four equal rows of 200 random pixels, unfiltered: the stream copies each row from 601
    // bytes back.
    cv::Mat row(1, 200, CV_8UC3);
    cv::randu(row, 0, 256);
    // 200 pixels of 3 bytes plus the filter byte make each row 601 bytes, more than the 512-byte
    // window that declare_window(…, 1) announces below.
    const std::string far = filtered_rows(cv::repeat(row, 4, 1), [](int) { return 0; });
    cv::Mat colour16;
    // Multiplying by 257 maps 0 to 255 onto 0 to 65535 for the 16-bit file.
    cv::Mat(pixels, cv::Rect(0, 0, 4, 4)).convertTo(colour16, CV_16UC3, 257);
    std::vector<unsigned char> deep;
    ASSERT_TRUE(cv::imencode(".png", colour16, deep));
    cv::Mat indices;
    cv::extractChannel(pixels, indices, 0);
    std::string palette;
    // 256 entries of three bytes each, enough for any index drawn from the first channel.
    for (int i = 0; i < 256; ++i) palette += std::string{char(i), char(255 - i), char(i / 2)};

    // Copies the valid RGB parts, applies one change and returns the file's bytes.
    const auto with = [&](auto change) {
        PngParts p = rgb;
        change(p);
        return p.file();
    };
    const std::string whole = rgb.file();
    // The Adler-32 checksum fills the last four bytes of the zlib stream, so flipping one bit of
    // the last byte breaks only that check.
    std::string bad_adler = z;
    bad_adler.back() = char(bad_adler.back() ^ 1);
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"image data CRC", with([&](PngParts& p) {
             p.idat.clear();
             p.after = png_chunk("IDAT", z, false);
         })},
        {"ancillary CRC", with([&](PngParts& p) { p.before = png_chunk("gAMA", be32(1), false); })},
        {"filter type 5", with([&](PngParts& p) {
             p.idat = {zlib_stream(filtered_rows(pixels, [](int y) { return y == 3 ? 5 : 1; }))};
         })},
        {"cut in the image data", whole.substr(0, 33 + 8 + z.size() / 2)},
        {"no IEND", with([](PngParts& p) { p.end = false; })},
        {"a row short", with([&](PngParts& p) {
             p.idat = {zlib_stream(raw.substr(0, raw.size() - one_row.size()))};
         })},
        {"a row over", with([&](PngParts& p) { p.idat = {zlib_stream(raw + one_row)}; })},
        {"data after the stream", with([&](PngParts& p) { p.idat = {z + std::string(4, '\0')}; })},
        {"wrong Adler-32", with([&](PngParts& p) { p.idat = {bad_adler}; })},
        {"image data split", with([&](PngParts& p) {
             p.idat = {z.substr(0, 10)};
             p.after = png_chunk("tEXt", std::string("a\0b", 3)) + png_chunk("IDAT", z.substr(10));
         })},
        {"no image data", with([](PngParts& p) { p.idat.clear(); })},
        {"unknown critical chunk", with([](PngParts& p) { p.before = png_chunk("ABCD", "x"); })},
        {"header not first", "\x89PNG\r\n\x1a\n" + png_chunk("gAMA", be32(45455)) + rgb.header +
                                 png_chunk("IDAT", z) + png_chunk("IEND", "")},
        {"palette in a grey picture",
         png_parts(png_header(13, 10, 8, 0), png_chunk("PLTE", palette),
                   zlib_stream(filtered_rows(indices, filters)))
             .file()},
        {"zero width", with([](PngParts& p) { p.header = png_header(0, 10, 8, 2); })},
        {"wider than libpng allows",
         png_parts(png_header(1'000'001, 1, 8, 0), "", zlib_stream(std::string(1'000'002, '\0')))
             .file()},
        {"small window reached beyond",
         png_parts(png_header(200, 4, 8, 2), "", declare_window(zlib_stream(far), 1)).file()},
        {"small window, stored",
         png_parts(png_header(200, 4, 8, 2), "", declare_window(zlib_stream(far, 0), 1)).file()},
        {"16-bit", std::string(deep.begin(), deep.end())},
        {"palette", png_parts(png_header(13, 10, 8, 3), png_chunk("PLTE", palette),
                              zlib_stream(filtered_rows(indices, filters)))
                        .file()},
        {"4-bit grey", png_parts(png_header(13, 10, 4, 0), "",
                                 zlib_stream(filtered_rows(cv::Mat(10, 7, CV_8UC1, 0x5A), filters)))
                           .file()},
        {"interlaced", with([&](PngParts& p) {
             // One pixel: Adam7's first pass is the whole picture.
             p.header = png_header(1, 1, 8, 2, 1);
             // A filter byte of 0, then the pixel's three samples.
             p.idat = {zlib_stream(std::string("\0\x10\x20\x30", 4))};
         })},
    };
    // Every case reuses page.png, rewritten each time.
    for (const auto& c : cases) {
        const std::string path = (dir.path() / "page.png").string();
        fixtures::write_bytes(path, c.bytes);
        EXPECT_TRUE(raster::decode_png_rgb(c.bytes).empty()) << c.name;
        const cv::Mat expected = opencv_rgb(c.bytes);
        if (expected.empty())
            EXPECT_EQ(read_error(path), "画像ファイルを読み込めません: " + path) << c.name;
        else
            EXPECT_TRUE(fixtures::images_match(raster::read_rgb(path), expected)) << c.name;
    }
}

// The FIFO carries a picture's name, so only its file type can get it refused; a directory is
// refused too. Messages are compared by their start only.
TEST(ImageFiles, WhatCannotOrMustNotBeReadIsSaidPlainly) {
    base::TempDir dir;
    const std::string fifo = (dir.path() / "P001.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Only the header of a PNG claiming 20000 × 20000 pixels: refused before any decoding.
    std::string huge = "\x89PNG\r\n\x1a\n";
    huge += std::string("\0\0\0\x0dIHDR", 8) + std::string("\0\0\x4e\x20\0\0\x4e\x20", 8);
    huge += std::string("\x08\x02\0\0\0", 5);
    const std::string big = (dir.path() / "big.png").string();
    fixtures::write_bytes(big, huge);
    struct Case {
        std::string path, message;
    } cases[] = {
        {(dir.path() / "none.jpg").string(), "画像ファイルが見つかりません: "},
        {fifo, "画像ファイルを読めません: " + fifo + "（ふつうのファイルではありません）"},
        {dir.path().string(), "画像ファイルを読めません: "},
        {big, "画像が大きすぎます（20000×20000。1億画素までです）: " + big},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_error(c.path).rfind(c.message, 0), 0u) << read_error(c.path);
}

// Two thirds of a JPEG or PNG must count as truncated and the whole file must not; a missing file
// gives false rather than an error.
TEST(ImageFiles, TruncatedFilesAreRecognised) {
    base::TempDir dir;
    const cv::Mat page = fixtures::solid_page(400, 600, cv::Scalar(90, 160, 220));
    for (const char* ext : {".jpg", ".png"}) {
        const std::string whole = (dir.path() / (std::string("whole") + ext)).string();
        fixtures::write_image(whole, page);
        const std::string bytes = base::read_file(whole);
        const std::string cut = (dir.path() / (std::string("cut") + ext)).string();
        fixtures::write_bytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
        EXPECT_FALSE(raster::looks_truncated(whole)) << ext;
        EXPECT_TRUE(raster::looks_truncated(cut)) << ext;
    }
    EXPECT_FALSE(raster::looks_truncated((dir.path() / "none.jpg").string()));
}

}  // namespace
