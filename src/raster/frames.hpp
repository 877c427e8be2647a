// Frame-sized pictures in huge pages. A build makes a 6 MB frame thirty times a second and
// lends each to the encoder's pipe, which pins every page of it; the encoder then copies it
// out. With 2 MB pages instead of 4 kB ones the pinning and the copy walk 512 times fewer pages
// (measured on a 1080×1920 frame: the lend's CPU 0.16–0.58 ms → 0.06 ms, the reader's
// 0.46–0.78 ms → 0.23 ms), and composing touches fewer of them too.
//
// Thread safety: both functions may be called from any thread; the allocator they install
// serves every thread.
#pragma once

#include <cstddef>

namespace raster {

// From now on, new cv::Mat pictures of at least `large_picture_bytes()` get memory aligned to
// 2 MB and advised for huge pages (which the kernel grants where it can), and freed ones are
// kept for reuse up to `kept_picture_bytes()` in all, so that a build's frames reuse the same
// pages instead of faulting fresh ones. Smaller pictures and pictures over memory of their own
// are made as before. Idempotent; pictures made before keep their own memory.
void use_huge_pages_for_frames();

inline constexpr std::size_t large_picture_bytes() {
    return std::size_t{2} << 20;
}

inline constexpr std::size_t kept_picture_bytes() {
    return std::size_t{64} << 20;
}

}  // namespace raster
