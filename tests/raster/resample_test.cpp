#include "raster/resample.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "fixtures/image_compare.hpp"
#include "raster/simd_internal.hpp"

namespace {

using raster::Filter;
namespace simd = raster::simd;

const Filter FILTERS[] = {Filter::nearest, Filter::bilinear, Filter::bicubic, Filter::lanczos3};

cv::Mat random_image(cv::Size size, int type, int seed) {
    cv::Mat img(size, type);
    cv::theRNG().state = static_cast<std::uint64_t>(seed);
    cv::randu(img, 0, 256);
    return img;
}

// A plain 2-D evaluation of the same definition in double precision: for every output pixel,
// the separable kernel over every source pixel it reaches, with indices clamped at the edges.
double ref_kernel(Filter f, double x) {
    x = std::abs(x);
    switch (f) {
        case Filter::bilinear:
            return std::max(0.0, 1.0 - x);
        case Filter::bicubic:
            if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
            if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
            return 0;
        case Filter::lanczos3:
            if (x == 0) return 1;
            if (x >= 3) return 0;
            return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
        default:
            return 0;
    }
}

std::vector<std::pair<int, double>> ref_weights(Filter f, int n, double b0, double b1, int out,
                                                int i) {
    const double scale = (b1 - b0) / out, fs = std::max(1.0, scale);
    const double centre = b0 + (i + 0.5) * scale, support = raster::filter_support(f) * fs;
    std::vector<std::pair<int, double>> w;
    double sum = 0;
    for (int x = static_cast<int>(std::floor(centre - support)) - 1; x <= centre + support + 1;
         ++x) {
        const double k = ref_kernel(f, (x + 0.5 - centre) / fs);
        if (k == 0) continue;
        w.push_back({std::clamp(x, 0, n - 1), k});
        sum += k;
    }
    for (auto& p : w) p.second /= sum;
    return w;
}

cv::Mat ref_resample(const cv::Mat& src, cv::Rect2d box, cv::Size size, Filter f) {
    cv::Mat out(size, CV_64FC(src.channels()), cv::Scalar::all(0));
    cv::Mat s;
    src.convertTo(s, CV_64F);
    for (int y = 0; y < size.height; ++y) {
        const auto wy = ref_weights(f, src.rows, box.y, box.y + box.height, size.height, y);
        for (int x = 0; x < size.width; ++x) {
            const auto wx = ref_weights(f, src.cols, box.x, box.x + box.width, size.width, x);
            for (const auto& [sy, a] : wy)
                for (const auto& [sx, b] : wx)
                    for (int c = 0; c < src.channels(); ++c)
                        out.ptr<double>(y)[x * src.channels() + c] +=
                            a * b * s.ptr<double>(sy)[sx * src.channels() + c];
        }
    }
    cv::Mat r;
    out.convertTo(r, src.type());  // rounds and saturates like the resampler
    return r;
}

TEST(Resample, MatchesPlainTwoDimensionalConvolution) {
    struct Case {
        cv::Size from, to;
        int type;
    };
    // Shrinks and enlargements, output heights that are not whole blocks of rows, every
    // channel count.
    const Case cases[] = {
        {{37, 23}, {16, 11}, CV_8UC3}, {{37, 23}, {50, 41}, CV_8UC3}, {{64, 40}, {9, 5}, CV_8UC1},
        {{30, 30}, {13, 29}, CV_8UC4}, {{25, 19}, {11, 7}, CV_8UC2},  {{20, 17}, {7, 33}, CV_32FC3},
    };
    for (const auto& c : cases)
        for (Filter f : {Filter::bilinear, Filter::bicubic, Filter::lanczos3}) {
            const cv::Mat src = random_image(c.from, c.type, c.from.width);
            const cv::Mat got = raster::resize(src, c.to, f);
            ASSERT_EQ(got.type(), src.type());
            ASSERT_EQ(got.size(), c.to);
            const double tol = src.depth() == CV_8U ? 1.0 : 1e-3;
            EXPECT_TRUE(fixtures::images_match(
                got, ref_resample(src, {0, 0, 1.0 * c.from.width, 1.0 * c.from.height}, c.to, f),
                tol))
                << c.from << " -> " << c.to << " filter " << static_cast<int>(f);
        }
}

TEST(Resample, FractionalBoxMatchesReference) {
    const cv::Mat src = random_image({40, 30}, CV_8UC3, 7);
    const cv::Rect2d boxes[] = {{3.25, 4.5, 20.5, 13.75}, {0.4, 0.2, 39.1, 29.7}, {30, 20, 4, 3}};
    for (const auto& box : boxes)
        for (Filter f : {Filter::bilinear, Filter::lanczos3})
            for (cv::Size size : {cv::Size(9, 6), cv::Size(57, 33)})
                EXPECT_TRUE(fixtures::images_match(raster::resample_box(src, box, size, f),
                                                   ref_resample(src, box, size, f), 1.0))
                    << box << " -> " << size;
}

TEST(Resample, BoxesOfOneSizeEachGetTheirOwnWeights) {
    // Same-size copies out of boxes that differ only in where they start, or only in where they
    // end, or only in the picture they lie in, some asked for twice: each must be the box's own
    // pixels, however the weights of earlier calls are kept.
    const cv::Mat wide = random_image({40, 12}, CV_8UC3, 11);
    const cv::Mat wider = random_image({43, 12}, CV_8UC3, 12);
    struct Case {
        const cv::Mat* src;
        double x0, x1;
    };
    const Case cases[] = {{&wide, 0, 30},   {&wide, 3, 33},   {&wide, 0, 30}, {&wider, 3, 33},
                          {&wide, 3, 33.5}, {&wide, 2.5, 33}, {&wide, 3, 33}, {&wider, 7, 37},
                          {&wide, 9.5, 40}, {&wider, 9.5, 40}};
    for (const auto& c : cases)
        for (Filter f : {Filter::bilinear, Filter::lanczos3}) {
            const cv::Rect2d box(c.x0, 0, c.x1 - c.x0, 12);
            const cv::Mat got = raster::resample_box(*c.src, box, {30, 12}, f);
            const cv::Mat want = c.x1 - c.x0 == 30
                                     ? cv::Mat((*c.src)(cv::Rect(int(c.x0), 0, 30, 12)))
                                     : ref_resample(*c.src, box, {30, 12}, f);
            EXPECT_TRUE(fixtures::images_match(got, want, c.x1 - c.x0 == 30 ? 0.0 : 1.0))
                << box << " of " << c.src->cols << " filter " << static_cast<int>(f);
        }
}

TEST(Resample, BoxEqualsResizeThenCut) {
    // Enlarging a 100×80 picture to 130×104 and cutting 100×80 at (15, 12) is the same as
    // resampling the source box that the cut corresponds to.
    const cv::Mat src = random_image({100, 80}, CV_8UC3, 3);
    const cv::Mat big = raster::resize(src, {130, 104}, Filter::bilinear);
    const cv::Mat cut = big(cv::Rect(15, 12, 100, 80));
    const double s = 100.0 / 130.0;
    const cv::Mat direct =
        raster::resample_box(src, {15 * s, 12 * s, 100 * s, 80 * s}, {100, 80}, Filter::bilinear);
    EXPECT_TRUE(fixtures::images_match(cut, direct, 1.0));
}

// Resampling into a frame gives exactly the pixels of pasting the resampled picture: wholly
// inside, off each side, larger than the frame, and wholly outside (the frame untouched).
TEST(Resample, IntoAFrameEqualsPastingTheResult) {
    const cv::Mat src = random_image({90, 70}, CV_8UC3, 7);
    const cv::Rect2d box(10.5, 4.25, 61.0, 50.5);
    const cv::Size size(77, 64);
    const cv::Point places[] = {{5, 6},   {-20, 10}, {40, -30}, {60, 50},
                                {-9, -9}, {200, 5},  {0, -64}};
    for (const cv::Size frame : {cv::Size(100, 90), cv::Size(50, 40)})
        for (Filter f : FILTERS)
            for (const cv::Point at : places) {
                const cv::Mat bg = random_image(frame, CV_8UC3, 11);
                cv::Mat expected = bg.clone();
                const cv::Mat picture = raster::resample_box(src, box, size, f);
                const cv::Rect d = cv::Rect(at, size) & cv::Rect(0, 0, frame.width, frame.height);
                if (!d.empty()) picture(d - at).copyTo(expected(d));
                cv::Mat actual = bg.clone();
                raster::resample_box_into(src, box, size, f, actual, at);
                EXPECT_TRUE(fixtures::images_match(actual, expected))
                    << "frame " << frame << " at " << at << " filter " << static_cast<int>(f);
            }
    cv::Mat grey(10, 10, CV_8UC1);
    EXPECT_THROW(raster::resample_box_into(src, box, size, Filter::bilinear, grey, {0, 0}),
                 std::invalid_argument);
}

TEST(Resample, UniformStaysExactAndSameSizeCopies) {
    for (Filter f : FILTERS)
        for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_32FC3})
            for (cv::Size to : {cv::Size(13, 7), cv::Size(300, 170), cv::Size(101, 61)}) {
                // Exact for 8-bit results; float results carry the weights' rounding.
                const cv::Mat white(61, 101, type, cv::Scalar::all(255));
                EXPECT_TRUE(fixtures::images_match(raster::resize(white, to, f),
                                                   cv::Mat(to, type, cv::Scalar::all(255)),
                                                   CV_MAT_DEPTH(type) == CV_8U ? 0.0 : 1e-3))
                    << static_cast<int>(f) << " " << type << " " << to;
                const cv::Mat noise = random_image({101, 61}, type, 5);
                EXPECT_TRUE(fixtures::images_match(raster::resize(noise, noise.size(), f), noise));
            }
}

TEST(Resample, StrongReductionAveragesInsteadOfAliasing) {
    // Pixel noise shrunk about eight times: a kernel widened with the reduction averages some
    // hundred source pixels per output pixel, so the noise nearly vanishes; a fixed-support
    // bilinear resize reads two or four pixels and keeps most of it.
    const cv::Mat noise = random_image({480, 480}, CV_8UC1, 11);
    auto spread = [](const cv::Mat& m) {
        cv::Scalar mean, sd;
        cv::meanStdDev(m, mean, sd);
        return sd[0];
    };
    for (cv::Size to : {cv::Size(60, 60), cv::Size(70, 53)}) {
        for (Filter f : {Filter::bilinear, Filter::bicubic, Filter::lanczos3})
            EXPECT_LT(spread(raster::resize(noise, to, f)), 12.0) << static_cast<int>(f) << to;
        cv::Mat aliased;
        cv::resize(noise, aliased, to, 0, 0, cv::INTER_LINEAR);
        EXPECT_GT(spread(aliased), 30.0);  // the fault the widened support is there to avoid
    }
}

TEST(Resample, NearestReplicatesPixels) {
    const cv::Mat src = random_image({5, 4}, CV_8UC3, 9);
    const cv::Mat big = raster::resize(src, {15, 8}, Filter::nearest);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 15; ++x)
            EXPECT_EQ(big.at<cv::Vec3b>(y, x), src.at<cv::Vec3b>(y / 2, x / 3));
}

TEST(Resample, RejectsBadArguments) {
    const cv::Mat img(10, 10, CV_8UC3, cv::Scalar::all(0));
    EXPECT_THROW(raster::resize(cv::Mat(), {5, 5}, Filter::bilinear), std::invalid_argument);
    EXPECT_THROW(raster::resize(img, {0, 5}, Filter::bilinear), std::invalid_argument);
    EXPECT_THROW(raster::resize(cv::Mat(10, 10, CV_16UC3), {5, 5}, Filter::bilinear),
                 std::invalid_argument);
    EXPECT_THROW(raster::resample_box(img, {2, 2, 0, 3}, {5, 5}, Filter::lanczos3),
                 std::invalid_argument);
}

// Enlarging by eight in whole numbers gives OpenCV's exact bilinear bytes, edges included, for
// pictures down to a single pixel and every channel count.
TEST(Resample, EnlargeByEightGivesOpenCVsExactBytes) {
    cv::RNG rng(11);
    for (int cn = 1; cn <= 4; ++cn)
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 5), cv::Size(6, 1), cv::Size(2, 2),
                                    cv::Size(7, 3), cv::Size(135, 240)}) {
            cv::Mat small(size, CV_8UC(cn));
            rng.fill(small, cv::RNG::UNIFORM, 0, 256);
            cv::Mat expected;
            cv::resize(small, expected, size * 8, 0, 0, cv::INTER_LINEAR_EXACT);
            const cv::Mat actual = raster::enlarge8(small);
            ASSERT_EQ(actual.size(), expected.size());
            ASSERT_EQ(actual.type(), expected.type());
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0)
                << cn << " channels, " << size.width << "x" << size.height;
        }
    EXPECT_THROW(raster::enlarge8(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(raster::enlarge8(cv::Mat(4, 4, CV_32FC3)), std::invalid_argument);
}

// The wide horizontal pass gives the very bytes of the lanes' pass it replaces, for taps of
// every count and spacing (enlargements, mild reductions, negative lobes), three and four
// channels, and row lengths that end inside a block of sixteen. Which one a resize takes
// depends on the processor, and the pictures must not.
enum class Taps { mixed, enlarging, eight };  // the last as a fit to a frame takes them

template <int CN>
void expect_wide_pass_equals_lanes(simd::Wide kind, int cols, int seed, Taps taps = Taps::mixed) {
    const bool enlarging = taps == Taps::enlarging;
    constexpr int ROWS = 8, LANES = ROWS * CN;
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    std::vector<int> first(cols), count(cols);
    const int stride = 8;
    std::vector<float> w(static_cast<std::size_t>(cols) * stride);
    for (int j = 0, x = 0; j < cols; ++j) {
        // 0, 1 or 2 source columns on; within AVX2's narrower window 0 or 1, as enlargements go
        x += kind == simd::Wide::avx512 && !enlarging && rng.uniform(0, 3) == 0 ? 2
                                                                                : rng.uniform(0, 2);
        if (taps == Taps::eight) x = j + j / 7;  // seven columns out of eight
        first[j] = x;
        count[j] = enlarging ? 2 : taps == Taps::eight ? 8 : rng.uniform(1, 7);
        for (int k = 0; k < count[j]; ++k) w[j * stride + k] = rng.uniform(-0.3f, 1.2f);
    }
    const int x0 = first[0], ncols = first[cols - 1] + stride - x0;
    const simd::RowPlan plan =
        simd::row_plan(kind, first.data(), count.data(), w.data(), stride, cols, x0, CN);
    ASSERT_GT(plan.taps, 0) << cols;
    // Enlargements take the two-tap pass from one window per block.
    if (enlarging) {
        ASSERT_TRUE(plan.compact && plan.taps == 2) << cols;
    }
    // Eight taps overflow one AVX-512 window, and each block reads two.
    if (taps == Taps::eight && kind == simd::Wide::avx512 && cols >= 16) {
        ASSERT_TRUE(!plan.compact && plan.split > 0) << cols;
    }
    const int len = ncols * CN, olen = cols * CN;
    std::vector<float> rows(static_cast<std::size_t>(ROWS) * len + plan.overread(), 0.0f);
    for (int i = 0; i < ROWS * len; ++i) rows[i] = rng.uniform(-30.0f, 290.0f);
    std::vector<float> lanes(static_cast<std::size_t>(ROWS) * len),
        lanes_out(static_cast<std::size_t>(ROWS) * olen), out(lanes_out.size());
    simd::to_lanes(rows.data(), len, len, lanes.data());
    simd::weighted_columns<LANES>(lanes_out.data(), lanes.data(), x0, first.data(), count.data(),
                                  w.data(), stride, cols);
    simd::from_lanes(lanes_out.data(), olen, out.data(), olen);
    for (int r = 0; r < ROWS; ++r) {
        std::vector<std::uint8_t> expected(olen), actual(olen + 16, 7);
        simd::round_row(&out[r * olen], expected.data(), olen);
        simd::weighted_row(plan, &rows[r * len], actual.data());
        for (int e = 0; e < olen; ++e)
            ASSERT_EQ(actual[e], expected[e]) << "cols " << cols << " row " << r << " value " << e;
        // The sums before rounding, bit for bit: a different order of the same terms differs
        // only in the last bit, which rounding to bytes hides nearly always.
        std::vector<float> sums(olen);
        simd::weighted_row(plan, &rows[r * len], sums.data());
        for (int e = 0; e < olen; ++e)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sums[e]),
                      std::bit_cast<std::uint32_t>(out[r * olen + e]))
                << "cols " << cols << " row " << r << " value " << e;
        for (int e = olen; e < olen + 16; ++e) ASSERT_EQ(actual[e], 7) << "written past the row";
    }
}

TEST(Resample, WidePassGivesTheLanesBytes) {
    const simd::Wide best = simd::wide_rows();
    if (best == simd::Wide::none) GTEST_SKIP() << "this processor has no AVX2 with FMA";
    // Every kind the processor runs: AVX2 is there wherever AVX-512 is.
    std::vector<simd::Wide> kinds = {simd::Wide::avx2};
    if (best == simd::Wide::avx512) kinds.push_back(simd::Wide::avx512);
    for (const simd::Wide kind : kinds) {
        SCOPED_TRACE(kind == simd::Wide::avx2 ? "AVX2" : "AVX-512");
        for (int cols : {1, 5, 16, 37, 300}) {
            expect_wide_pass_equals_lanes<3>(kind, cols, cols);
            expect_wide_pass_equals_lanes<4>(kind, cols, cols + 1);
            expect_wide_pass_equals_lanes<3>(kind, cols, cols + 2, Taps::enlarging);
            expect_wide_pass_equals_lanes<3>(kind, cols, cols + 3, Taps::eight);
        }
        // Taps that spread wider than one window of floats leave the plan empty.
        const int first[] = {0, 40}, count[] = {1, 1};
        const float w[] = {1.0f, 1.0f};
        EXPECT_EQ(simd::row_plan(kind, first, count, w, 1, 2, 0, 3).taps, 0);
    }
}

void expect_wide_vertical_pass(simd::Wide kind) {
    cv::RNG rng(7);
    for (int taps : {1, 2, 3, 8, 17}) {
        for (int n : {1, 15, 16, 17, 63, 64, 65, 200}) {
            std::vector<std::vector<std::uint8_t>> data(taps, std::vector<std::uint8_t>(n));
            std::vector<const std::uint8_t*> rows(taps);
            std::vector<float> w(taps);
            for (int k = 0; k < taps; ++k) {
                for (auto& v : data[k]) v = static_cast<std::uint8_t>(rng.uniform(0, 256));
                rows[k] = data[k].data();
                w[k] = rng.uniform(-0.3f, 1.2f);
            }
            std::vector<float> expected(n), actual(n + 1, -1.0f);
            simd::scale_row(expected.data(), rows[0], w[0], n);
            int k = 1;
            for (; k + 1 < taps; k += 2)
                simd::add2_rows(expected.data(), rows[k], w[k], rows[k + 1], w[k + 1], n);
            if (k < taps) simd::add_row(expected.data(), rows[k], w[k], n);
            ASSERT_TRUE(simd::weighted_rows(kind, actual.data(), rows.data(), w.data(), taps, n));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[i]),
                          std::bit_cast<std::uint32_t>(expected[i]))
                    << "taps " << taps << " length " << n << " value " << i;
            EXPECT_EQ(actual[n], -1.0f) << "written past the row";
        }
    }
}

// The wide vertical pass keeps each sum in registers from its first row to its last; its floats
// must be those of the row-by-row pass bit for bit, for odd and even tap counts (a last row
// alone or not), negative lobes, and lengths that end inside a vector or a group of four.
TEST(Resample, WideVerticalPassGivesTheRowPassFloats) {
    const simd::Wide best = simd::wide_rows();
    {
        // Without a wide pass the row-by-row one runs, and the wide one declines.
        const std::uint8_t row[1] = {9};
        const std::uint8_t* rows[1] = {row};
        const float w[1] = {1.0f};
        float acc[1] = {0.0f};
        EXPECT_FALSE(simd::weighted_rows(simd::Wide::none, acc, rows, w, 1, 1));
    }
    if (best == simd::Wide::none) GTEST_SKIP() << "this processor has no AVX2 with FMA";
    std::vector<simd::Wide> kinds = {simd::Wide::avx2};
    if (best == simd::Wide::avx512) kinds.push_back(simd::Wide::avx512);
    for (const simd::Wide kind : kinds) {
        SCOPED_TRACE(kind == simd::Wide::avx2 ? "AVX2" : "AVX-512");
        expect_wide_vertical_pass(kind);
    }
}

}  // namespace
