// Inside the module and for its tests: how one check's line and the summary are worded.
#pragma once

#include "koma_selftest/selftest.hpp"

namespace koma_selftest {

// "[OK  ] name — detail": the status in brackets padded to four characters, and the detail
// only when there is one; a failure ends in "　→ 対処: {remedy}" when it has a remedy.
std::string _result_line(const Result& r);

// "SELFTEST: PASS（9/11 OK、警告 2）", "SELFTEST: FAIL（8/12 OK、失敗 1、省略 3）" and the like.
std::string _summary(const std::vector<Result>& results);

}  // namespace koma_selftest
