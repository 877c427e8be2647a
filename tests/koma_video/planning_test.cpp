#include <gtest/gtest.h>

#include "koma_video/planning.hpp"

namespace {

using page_flip_video::PageList;
using page_flip_video::PdfSrc;

TEST(DropSkipped, RemovesByLabelAndKeepsOrder) {
    const PageList pages = {{3, std::string("/m/P003.jpg")}, {5, std::string("/m/P005.jpg")},
                            {5, std::string("/m/P005a.jpg")}, {2, PdfSrc{"/m/s.pdf", 1}}};
    koma_video::KomaOptions o;
    EXPECT_EQ(koma_video::drop_skipped(pages, o), pages);  // nothing to skip: same pages
    o.skip_pages = {"P005a", "PDF p.2", "P999"};
    const PageList want = {{3, std::string("/m/P003.jpg")}, {5, std::string("/m/P005.jpg")}};
    EXPECT_EQ(koma_video::drop_skipped(pages, o), want);
}

}  // namespace
