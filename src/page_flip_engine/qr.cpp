#include "page_flip_engine/qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "base/errors.hpp"

namespace page_flip_engine {

namespace {

constexpr int QUIET_ZONE = 4;  // modules of white round the symbol, as readers expect

}  // namespace

cv::Mat make_qr_tile(const std::string& url, int size) {
    // A text holding a NUL byte cannot go through the C-string encoder; the byte encoder takes
    // it whole. Otherwise the string encoder may pick denser modes for digit and capital runs.
    QRcode* raw = url.find('\0') == std::string::npos
                      ? QRcode_encodeString(url.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                      : QRcode_encodeData(static_cast<int>(url.size()),
                                          reinterpret_cast<const unsigned char*>(url.data()), 0,
                                          QR_ECLEVEL_M);
    if (!raw) throw base::InputError("QRコードを作成できません: " + url);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(raw, &QRcode_free);

    const int modules = code->width;
    const int n = modules + 2 * QUIET_ZONE;
    const int k = std::max(1, size / n);
    cv::Mat tile(n * k, n * k, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)  // bit 0 marks a dark module
                tile(cv::Rect((x + QUIET_ZONE) * k, (y + QUIET_ZONE) * k, k, k))
                    .setTo(cv::Scalar(0, 0, 0));
    return tile;
}

}  // namespace page_flip_engine
