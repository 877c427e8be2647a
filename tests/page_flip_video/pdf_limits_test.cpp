// PDFs that would take gigabytes or never finish: a page tree claiming millions of pages, a page
// drawing a form within a form forty levels deep, a locked file.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fixtures.hpp"
#include "fixtures/hostile.hpp"
#include "fixtures/program.hpp"
#include "page_flip_video/pdf_render.hpp"
#include "page_flip_video/sources.hpp"

namespace {

namespace fs = std::filesystem;
namespace pfv = page_flip_video;

// The message list_pdf_pages fails with, or "" when it lists the pages.
std::string listing_failure(const fs::path& pdf) {
    try {
        pfv::list_pdf_pages(pdf.string());
    } catch (const base::RunFailure& e) {
        return e.what();
    }
    // Only base::RunFailure becomes a message; any other exception leaves the helper.
    return "";
}

TEST(PdfPageLimits, ClaimedPageCountsBeyondTheLimitAndLockedFilesAreRefused) {
    const base::TempDir dir;
    const fs::path many = dir.path() / "many.pdf";
    // The page tree claims 10,000,000 pages, and the refusal must state that count.
    fixtures::write_claimed_pages_pdf(many, 10'000'000);
    EXPECT_NE(listing_failure(many).find("PDFのページが多すぎます（10000000ページ"),
              std::string::npos)
        << listing_failure(many);
    const fs::path locked = dir.path() / "locked.pdf";
    fixtures::write_locked_pdf(locked);
    // A password-locked file must be refused with a message about the password.
    EXPECT_NE(listing_failure(locked).find("パスワードがかかっている"), std::string::npos)
        << listing_failure(locked);
    // A count within the limit is listed as the tree says it.
    const fs::path few = dir.path() / "few.pdf";
    fixtures::write_claimed_pages_pdf(few, 3);
    EXPECT_EQ(pfv::list_pdf_pages(few.string()).size(), 3u);
}

TEST(PdfPageLimits, RenderingAPageThatNeverEndsStopsWhenCancelled) {
    const base::TempDir dir;
    const fs::path bomb = dir.path() / "bomb.pdf";
    fixtures::write_form_bomb_pdf(bomb);
    std::atomic<bool> cancel{false};
    // Raises the flag after 300 ms, while the page is still being drawn.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(pfv::render_pdf_page({bomb.string(), 0}, 180, 320, &cancel), base::Cancelled);
    stopper.join();
    // Cancelling must end the render before the page time limit would.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              pfv::PDF_PAGE_MAX_SEC);
}

TEST(PdfPageTime, APageThatNeverEndsIsGivenUpWithTheReason) {
    const base::TempDir dir;
    const fs::path bomb = dir.path() / "bomb.pdf";
    fixtures::write_form_bomb_pdf(bomb);
    try {
        // With no flag to cancel, the render must still give up, naming page index 0 as page 1 and
        // the file.
        pfv::render_pdf_page({bomb.string(), 0}, 180, 320, nullptr);
        FAIL() << "rendered";
    } catch (const base::RunFailure& e) {
        EXPECT_NE(std::string(e.what()).find("1ページ目の描画が"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("bomb.pdf"), std::string::npos) << e.what();
    }
}

TEST(PdfPageTime, TheCommandStopsOnSigtermWhileAPageRenders) {
    const base::TempDir dir;
    const fs::path bomb = dir.path() / "bomb.pdf";
    fixtures::write_form_bomb_pdf(bomb);
    for (const char* program : {"page_flip_video"}) {
        const fs::path out = dir.path() / "v.mp4";
        // Starts the real command on the PDF at 180x320, with an output path.
        const auto child = fixtures::start_program(
            program, {"--pdf", bomb.string(), "--size", "180x320", "--out", out.string()});
        // Once the summary is out, the build has begun with the page.
        ASSERT_TRUE(fixtures::wait_for_output(*child, "使うページ")) << program;
        // One more second, so that the page is being drawn when the signal arrives.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        ::kill(child->pid(), SIGTERM);
        // Waiting at most half the page limit means an exit here cannot come from the time limit.
        const auto status = child->wait_for(pfv::PDF_PAGE_MAX_SEC / 2);
        ASSERT_TRUE(status.has_value()) << program;
        // Exit status 1, "中止しました" on stderr and no output file mark a stopped run.
        EXPECT_EQ(*status, 1) << program;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                  5.0);
        EXPECT_NE(child->stderr_text().find("中止しました"), std::string::npos)
            << program << ": " << child->stderr_text();
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
