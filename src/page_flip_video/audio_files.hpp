// Assigning a folder of audio files to the chosen pages: by the page number written in each
// file name when most names carry one, otherwise simply in natural name order. The result fills
// the per-page audio table (one file per page label).
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "page_flip_video/sources.hpp"

namespace page_flip_video {

// One run of a file name for natural ordering: a number (digits without leading zeros) or
// lower-case text. Numbers compare by value and come before text at the same place.
struct NaturalPart {
    bool is_text = false;
    std::string value;

    bool operator==(const NaturalPart&) const = default;
};
bool operator<(const NaturalPart& a, const NaturalPart& b);

inline constexpr const char* MATCH_BY_NUMBER = "番号で合わせた";
inline constexpr const char* MATCH_BY_ORDER = "名前の順に割り付けた";

struct AudioMatch {
    std::map<std::string, std::string> files;  // page label → file as given
    std::string method;                        // MATCH_BY_NUMBER or MATCH_BY_ORDER
    Notes notes;
};

// Assigns `files` (paths) to `labels` (page labels in video order).
AudioMatch match_audio_files(const std::vector<std::string>& files,
                             const std::vector<std::string>& labels);

}  // namespace page_flip_video
