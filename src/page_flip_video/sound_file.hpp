// An open libsndfile file that is closed on every way out, so an error between opening and
// closing never leaks the handle.
//
// Thread safety: one SoundFile belongs to one thread.
#pragma once

#include <sndfile.h>

#include <filesystem>

namespace page_flip_video {

class SoundFile {
public:
    // Opens `path` with `mode` (SFM_READ: `info` receives the file's format; SFM_WRITE: `info`
    // gives it). `is_open()` tells whether libsndfile could open it.
    SoundFile(const std::filesystem::path& path, int mode, SF_INFO& info)
        : file_(sf_open(path.c_str(), mode, &info)) {}
    ~SoundFile() { close(); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    SNDFILE* get() const { return file_; }

    // Closes the file now; false when closing failed, which for a written file means its end
    // may not have reached the disk. Closing a closed file does nothing and returns true.
    bool close() noexcept {
        if (!file_) return true;
        const int rc = sf_close(file_);
        file_ = nullptr;
        return rc == 0;
    }

private:
    SNDFILE* file_;
};

}  // namespace page_flip_video
