#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/image.hpp"
#include "raster/png_fast_internal.hpp"

namespace raster {

namespace {

using Byte = std::uint8_t;

constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
// libpng's default limits, which OpenCV's decode keeps: a side of more than a million pixels,
// and a chunk other than image data of more than 8 000 000 bytes, are errors there.
constexpr std::uint32_t MAX_SIDE = 1'000'000;
constexpr std::uint32_t MAX_CHUNK = 8'000'000;

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
    return std::uint32_t(Byte(name[0])) << 24 | std::uint32_t(Byte(name[1])) << 16 |
           std::uint32_t(Byte(name[2])) << 8 | Byte(name[3]);
}
constexpr std::uint32_t IHDR = chunk_type("IHDR");
constexpr std::uint32_t PLTE = chunk_type("PLTE");
constexpr std::uint32_t IDAT = chunk_type("IDAT");
constexpr std::uint32_t IEND = chunk_type("IEND");

std::uint32_t be32(const Byte* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool is_letter(Byte c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The Paeth predictor: whichever of left, above and upper-left is nearest to
// left + above - upper-left, ties going to left, then above. The choices are made with masks:
// on photographs they fall nearly at random, and GCC turns plain conditionals here into
// branches that are mispredicted every other byte.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int take_b = -static_cast<int>(pb < pa);
    const int nearer = a ^ ((a ^ b) & take_b);
    const int nearest = pa ^ ((pa ^ pb) & take_b);
    return nearer ^ ((nearer ^ c) & -static_cast<int>(pc < nearest));
}

#if defined(__SSE2__)
// The samples of one pixel as 16-bit lanes. WIDTH bytes are read: 4 for a 3-byte pixel too,
// wherever the next pixel's first byte is still in the row.
template <int WIDTH>
inline __m128i load_pixel(const Byte* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, WIDTH);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <int WIDTH>
inline void store_pixel(Byte* p, __m128i lanes) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(p, &v, WIDTH);
}

inline __m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select16(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// A row of 3- or 4-byte pixels undone pixel by pixel with all the samples of a pixel in
// one register: the chain from one pixel to the next is then one pixel's arithmetic, not three
// or four bytes'. `predict(left, above, upleft)` gives the prediction; adding bytes to it wraps
// each sample at 256 and leaves the lanes' upper bytes zero. A 3-byte pixel is handled as four
// bytes but for the last one of the row; the fourth byte written is the next pixel's, written
// again right after.
template <int BPP, class Predict>
void unfilter_row_sse2(const Byte* in, const Byte* prior, Byte* out, std::size_t n,
                       Predict predict) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    const auto pixel = [&]<int WIDTH>(std::size_t i) {
        const __m128i b = load_pixel<WIDTH>(prior + i);
        a = _mm_add_epi8(predict(a, b, c), load_pixel<WIDTH>(in + i));
        c = b;
        store_pixel<WIDTH>(out + i, a);
    };
    std::size_t i = 0;
    for (; i + BPP < n; i += BPP) pixel.template operator()<4>(i);
    pixel.template operator()<BPP>(i);
}

inline __m128i paeth_sse2(__m128i a, __m128i b, __m128i c) {
    __m128i pa = _mm_sub_epi16(b, c);  // p - a, with p = a + b - c
    __m128i pb = _mm_sub_epi16(a, c);  // p - b
    const __m128i pc = abs16(_mm_add_epi16(pa, pb));
    pa = abs16(pa);
    pb = abs16(pb);
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    return select16(_mm_cmpeq_epi16(smallest, pa), a,
                    select16(_mm_cmpeq_epi16(smallest, pb), b, c));
}

// Sub or Paeth (1 or 4) over 3- or 4-byte pixels. Average measured no faster this way than as
// bytes.
template <int BPP>
void unfilter_row_sse2(int filter, const Byte* in, const Byte* prior, Byte* out, std::size_t n) {
    if (filter == 1)
        unfilter_row_sse2<BPP>(in, prior, out, n, [](__m128i a, __m128i, __m128i) { return a; });
    else
        unfilter_row_sse2<BPP>(in, prior, out, n, paeth_sse2);
}
#endif

// One row undone from its filter: `in` is the filtered row, `prior` the previous row already
// unfiltered (zeros for the first), `out` receives the row; none of them overlap. Sub, Average
// and Paeth depend on the pixel to the left, just made: it is carried in registers (`left`,
// with `upleft` for Paeth) rather than read back from `out`, so each pixel waits only for the
// arithmetic of the one before, not for its store. The pixel left of the first is zero. Sub and
// Paeth over 3- and 4-byte pixels go to the SSE2 form above where there is one.
template <int BPP>
void unfilter_row(int filter, const Byte* __restrict in, const Byte* __restrict prior,
                  Byte* __restrict out, std::size_t n) {
#if defined(__SSE2__)
    if constexpr (BPP >= 3) {
        if (filter == 1 || filter == 4) {
            unfilter_row_sse2<BPP>(filter, in, prior, out, n);
            return;
        }
    }
#endif
    int left[BPP] = {}, upleft[BPP] = {};
    switch (filter) {
        case 0:
            std::memcpy(out, in, n);
            break;
        case 1:
            for (std::size_t i = 0; i < n; i += BPP)
                for (int k = 0; k < BPP; ++k)
                    out[i + k] = Byte(left[k] = Byte(in[i + k] + left[k]));
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) out[i] = Byte(in[i] + prior[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; i += BPP)
                for (int k = 0; k < BPP; ++k)
                    out[i + k] = Byte(left[k] = Byte(in[i + k] + ((left[k] + prior[i + k]) >> 1)));
            break;
        default:  // 4, Paeth
            for (std::size_t i = 0; i < n; i += BPP)
                for (int k = 0; k < BPP; ++k) {
                    const int above = prior[i + k];
                    out[i + k] = Byte(left[k] = Byte(in[i + k] + paeth(left[k], above, upleft[k])));
                    upleft[k] = above;
                }
            break;
    }
}

using UnfilterRow = void (*)(int, const Byte*, const Byte*, Byte*, std::size_t);
constexpr UnfilterRow UNFILTER[] = {unfilter_row<1>, unfilter_row<2>, unfilter_row<3>,
                                    unfilter_row<4>};

// One unfiltered row of CHANNELS samples a pixel as RGB: grey is repeated, alpha dropped.
template <int CHANNELS>
void expand_row(const Byte* __restrict in, Byte* __restrict out, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, in += CHANNELS, out += 3) {
        out[0] = in[0];
        out[1] = CHANNELS >= 3 ? in[1] : in[0];
        out[2] = CHANNELS >= 3 ? in[2] : in[0];
    }
}

using ExpandRow = void (*)(const Byte*, Byte*, std::size_t);
constexpr ExpandRow EXPAND[] = {expand_row<1>, expand_row<2>, nullptr, expand_row<4>};

struct Header {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
};

// The IHDR chunk's 13 bytes, or no channels when the kind is not one taken here.
Header read_header(const Byte* d) {
    Header h;
    h.width = be32(d);
    h.height = be32(d + 4);
    const int depth = d[8], colour = d[9];
    if (h.width == 0 || h.height == 0 || h.width > MAX_SIDE || h.height > MAX_SIDE ||
        static_cast<long long>(h.width) * h.height > MAX_IMAGE_PIXELS)
        return {};
    // Compression, filter method and interlacing all of the one plain kind.
    if (depth != 8 || d[10] != 0 || d[11] != 0 || d[12] != 0) return {};
    switch (colour) {
        case 0:
            h.channels = 1;
            break;
        case 2:
            h.channels = 3;
            break;
        case 4:
            h.channels = 2;
            break;
        case 6:
            h.channels = 4;
            break;
        default:
            return {};
    }
    return h;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

cv::Mat decode(const std::string& bytes) {
    if (!has_png_signature(bytes)) return {};
    const Byte* const data = reinterpret_cast<const Byte*>(bytes.data());
    const std::size_t size = bytes.size();
    Header h;
    bool palette = false, idat_closed = false;
    std::vector<std::pair<const Byte*, std::size_t>> idat;
    std::size_t idat_size = 0;
    std::size_t at = 8;
    for (;;) {
        if (size - at < 12) return {};
        const std::uint32_t length = be32(data + at);
        const Byte* const name = data + at + 4;
        const Byte* const body = name + 4;
        // libpng refuses lengths of 2^31 and more whatever the chunk.
        if (length > 0x7FFF'FFFFu || length > size - at - 12) return {};
        if (!is_letter(name[0]) || !is_letter(name[1]) || !is_letter(name[2]) ||
            !is_letter(name[3]))
            return {};
        if (libdeflate_crc32(0, name, std::size_t{length} + 4) != be32(body + length)) return {};
        const std::uint32_t type = be32(name);
        at += 12 + static_cast<std::size_t>(length);
        if (h.channels == 0) {  // the first chunk must be the header
            if (type != IHDR || length != 13) return {};
            h = read_header(body);
            if (h.channels == 0) return {};
            continue;
        }
        if (type == IDAT) {
            if (idat_closed) return {};
            idat.emplace_back(body, length);
            idat_size += length;
            continue;
        }
        if (!idat.empty()) idat_closed = true;
        if (type == IEND) {
            if (length != 0 || idat.empty()) return {};
            break;
        }
        if (type == PLTE) {
            // Allowed as a suggestion in a colour picture, once, before the image data.
            if (h.channels < 3 || palette || !idat.empty() || length == 0 || length % 3 != 0 ||
                length > 768)
                return {};
            palette = true;
            continue;
        }
        if (!(name[0] & 0x20) || length > MAX_CHUNK) return {};  // unknown critical, or too big
    }

    const std::size_t width = h.width, height = h.height;
    const std::size_t rowbytes = width * static_cast<std::size_t>(h.channels);
    const std::size_t raw_size = height * (rowbytes + 1);
    // libpng refuses an image data chunk far longer than the picture needs.
    for (const auto& part : idat)
        if (part.second > MAX_CHUNK && part.second > raw_size) return {};

    // Several chunks of image data make one zlib stream.
    std::unique_ptr<Byte[]> joined;
    const Byte* stream = idat.front().first;
    if (idat.size() > 1) {
        joined = std::make_unique_for_overwrite<Byte[]>(idat_size);
        std::size_t to = 0;
        for (const auto& [p, n] : idat) {
            if (n > 0) std::memcpy(joined.get() + to, p, n);
            to += n;
        }
        stream = joined.get();
    }
    // zlib, unlike libdeflate, holds a stream to the window size its header declares: one that
    // declares less than the largest window is taken only when it cannot reach beyond it.
    if (idat_size < 2) return {};
    if ((stream[0] >> 4) < 7 && raw_size > (std::size_t{1} << ((stream[0] >> 4) + 8))) return {};

    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) return {};
    auto raw = std::make_unique_for_overwrite<Byte[]>(raw_size);
    std::size_t used = 0;
    // No output count asked for: anything but exactly raw_size bytes is a failure.
    if (libdeflate_zlib_decompress_ex(inflater.get(), stream, idat_size, raw.get(), raw_size, &used,
                                      nullptr) != LIBDEFLATE_SUCCESS ||
        used != idat_size)
        return {};

    cv::Mat out(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    const UnfilterRow unfilter = UNFILTER[h.channels - 1];
    const std::vector<Byte> zeros(rowbytes, 0);
    const Byte* in = raw.get();
    if (h.channels == 3) {
        // RGB rows are unfiltered into the picture itself: its previous row is the prior row.
        for (std::size_t y = 0; y < height; ++y, in += rowbytes + 1) {
            if (in[0] > 4) return {};
            const int r = static_cast<int>(y);
            unfilter(in[0], in + 1, r == 0 ? zeros.data() : out.ptr<Byte>(r - 1), out.ptr<Byte>(r),
                     rowbytes);
        }
        return out;
    }
    const ExpandRow expand = EXPAND[h.channels - 1];
    std::vector<Byte> rows(2 * rowbytes);
    Byte* cur = rows.data();
    const Byte* prior = zeros.data();
    for (std::size_t y = 0; y < height; ++y, in += rowbytes + 1) {
        if (in[0] > 4) return {};
        unfilter(in[0], in + 1, prior, cur, rowbytes);
        expand(cur, out.ptr<Byte>(static_cast<int>(y)), width);
        prior = cur;
        cur = cur == rows.data() ? rows.data() + rowbytes : rows.data();
    }
    return out;
}

}  // namespace

bool has_png_signature(const std::string& bytes) {
    return bytes.size() >= 8 && bytes.compare(0, 8, SIGNATURE, 8) == 0;
}

void _unfilter_png_row(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prior,
                       std::uint8_t* out, std::size_t n) {
    UNFILTER[bpp - 1](filter, in, prior, out, n);
}

cv::Mat decode_png_rgb(const std::string& bytes) {
    try {
        return decode(bytes);
    } catch (const std::bad_alloc&) {
        return {};  // OpenCV may still manage, or says it cannot
    } catch (const cv::Exception&) {
        return {};
    }
}

}  // namespace raster
