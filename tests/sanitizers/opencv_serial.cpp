// Linked into every program of a ThreadSanitizer build (cmake/SorvaneSanitize.cmake).
//
// OpenCV hands its loops to a TBB worker pool whose synchronisation lies in libraries built
// without the sanitizer: every value a worker once read on the caller's stack then shows as a
// race when that stack is reused, with the worker's side of the report lost, so no suppression
// can name it and the reports cannot be told apart from real ones. Keeping OpenCV's loops on the
// calling thread leaves the sanitizer to check our own threads: the encoder's writer, the caches
// and the window's workers. A program that does not use OpenCV leaves the weak reference empty.
namespace cv {
__attribute__((weak)) void setNumThreads(int nthreads);
}

namespace {

__attribute__((constructor)) void opencv_loops_on_the_calling_thread() {
    if (cv::setNumThreads) cv::setNumThreads(1);
}

}  // namespace
