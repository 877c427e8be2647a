#include "raster/frames.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <vector>

namespace raster {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Memory in whole huge pages, aligned to one, from the kernel directly: memory the C library
// hands out may already lie in small pages, which advice no longer changes.
void* map_huge(std::size_t bytes) {
    void* raw = ::mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + HUGE_PAGE;
    if (end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    // Only advice: where the kernel has no huge pages to give, small ones serve as before.
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

class FrameAllocator : public cv::MatAllocator {
public:
    explicit FrameAllocator(cv::MatAllocator* standard) : standard_(standard) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // A header over memory of the caller's stays with OpenCV's own allocator.
        if (data) return standard_->allocate(dims, sizes, type, data, step, flags, usage);
        // The size and steps as OpenCV's own allocator works them out.
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) step[i] = total;
            total *= static_cast<std::size_t>(sizes[i]);
        }
        if (total < large_picture_bytes())
            return standard_->allocate(dims, sizes, type, data, step, flags, usage);
        const std::size_t bytes = (total + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        void* mem = take(bytes);
        if (!mem) mem = map_huge(bytes);
        if (!mem) throw std::bad_alloc();
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(mem);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        const std::size_t bytes = (u->size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        give_back(u->origdata, bytes);
        delete u;
    }

private:
    void* take(std::size_t bytes) const {
        const std::lock_guard lock(mutex_);
        auto it = kept_.find(bytes);
        if (it == kept_.end() || it->second.empty()) return nullptr;
        void* mem = it->second.back();
        it->second.pop_back();
        kept_bytes_ -= bytes;
        return mem;
    }

    void give_back(void* mem, std::size_t bytes) const {
        {
            const std::lock_guard lock(mutex_);
            if (kept_bytes_ + bytes <= kept_picture_bytes()) {
                kept_[bytes].push_back(mem);
                kept_bytes_ += bytes;
                return;
            }
        }
        ::munmap(mem, bytes);
    }

    cv::MatAllocator* standard_;
    mutable std::mutex mutex_;
    mutable std::map<std::size_t, std::vector<void*>> kept_;  // by size, in whole huge pages
    mutable std::size_t kept_bytes_ = 0;
};

}  // namespace

void use_huge_pages_for_frames() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: pictures may be freed while the program ends.
        static auto* allocator = new FrameAllocator(cv::Mat::getStdAllocator());
        cv::Mat::setDefaultAllocator(allocator);
    });
}

}  // namespace raster
