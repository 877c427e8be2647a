// A book longer than the detection cache's usual size: the build plans the pages again, and
// must find every page planning detected instead of detecting the whole book a second time.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "base/files.hpp"
#include "koma_tour/panels.hpp"
#include "koma_tour/panels_internal.hpp"
#include "koma_video/planning.hpp"
#include "page_flip_video/sources.hpp"

namespace {

TEST(PlanningScale, EveryPageOfALongBookStaysDetectedForTheBuild) {
    const base::TempDir dir;
    const int count = static_cast<int>(koma_tour::DETECT_CACHE_LIMIT) + 60;
    const cv::Mat page(48, 32, CV_8UC1, cv::Scalar(255));
    page_flip_video::PageList pages;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%04d.png", i);
        const std::string path = (dir.path() / name).string();
        ASSERT_TRUE(cv::imwrite(path, page));
        pages.push_back({i, path});
    }
    koma_tour::_clear_detect_cache();
    koma_video::KomaOptions o;
    koma_video::plan_pages(pages, o);
    int detected_again = 0;
    for (const auto& e : pages)
        detected_again += !koma_tour::is_cached(std::get<std::string>(e.src));
    EXPECT_EQ(detected_again, 0);
}

}  // namespace
