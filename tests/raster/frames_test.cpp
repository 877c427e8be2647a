#include "raster/frames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

TEST(Frames, LargePicturesGetAlignedMemoryThatIsReused) {
    raster::use_huge_pages_for_frames();
    raster::use_huge_pages_for_frames();  // a second call changes nothing

    cv::Mat frame(1920, 1080, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(frame.data) % HUGE_PAGE, 0u);
    EXPECT_TRUE(frame.isContinuous());
    EXPECT_EQ(frame.step[0], 1080u * 3);
    EXPECT_EQ(frame.at<cv::Vec3b>(1919, 1079), cv::Vec3b(1, 2, 3));
    const uchar* first = frame.data;
    frame.release();
    // The freed memory is handed out again rather than faulted in afresh.
    cv::Mat next(1920, 1080, CV_8UC3);
    EXPECT_EQ(next.data, first);
    next.setTo(cv::Scalar(9, 8, 7));
    const cv::Mat copy = next.clone();
    EXPECT_NE(copy.data, next.data);
    EXPECT_EQ(cv::norm(copy, next, cv::NORM_INF), 0.0);

    // Small pictures, and headers over the caller's own memory, are made as before.
    const cv::Mat small(100, 100, CV_8UC3);
    EXPECT_NE(small.u->currAllocator, next.u->currAllocator);
    std::vector<uchar> mine(std::size_t{3} << 20, 5);
    const cv::Mat over(1, static_cast<int>(mine.size()), CV_8UC1, mine.data());
    EXPECT_EQ(over.data, mine.data());
}

TEST(Frames, ThreadsMakeAndFreeFramesTogether) {
    raster::use_huge_pages_for_frames();
    // Each thread fills its frames with its own value and finds it there: no frame is handed
    // to two threads at once. More frames live at once than are kept afterwards.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 20; ++round) {
                std::vector<cv::Mat> held;
                for (int i = 0; i < 4; ++i)
                    held.emplace_back(1080, 720 + 100 * i, CV_8UC3, cv::Scalar::all(t * 40 + i));
                for (int i = 0; i < 4; ++i)
                    if (cv::norm(held[i] - cv::Scalar::all(t * 40 + i), cv::NORM_INF) != 0.0)
                        ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
