#include "base/limits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// The code of the error `read_data_file` throws; no error gives an empty code.
std::error_code read_error(const fs::path& p, std::size_t max_bytes = base::DATA_FILE_MAX_BYTES) {
    try {
        base::read_data_file(p, max_bytes);
    } catch (const fs::filesystem_error& e) {
        return e.code();
    }
    return {};
}

TEST(DataFile, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
    base::TempDir dir;
    const fs::path ten = dir.path() / "ten.txt";
    fixtures::write_bytes(ten, "0123456789");
    EXPECT_EQ(base::read_data_file(ten, 10), "0123456789");
    EXPECT_EQ(base::read_data_file(ten), "0123456789");
    EXPECT_EQ(read_error(ten, 9), base::DataFileError::too_large);
    fixtures::write_bytes(dir.path() / "empty", "");
    EXPECT_EQ(base::read_data_file(dir.path() / "empty"), "");

    // Neither a FIFO nor a device is read: one would wait for a writer, the other never ends.
    const fixtures::Fifo fifo(dir.path() / "script.yaml");
    EXPECT_EQ(read_error(fifo.path()), base::DataFileError::not_regular);
    EXPECT_EQ(read_error("/dev/zero"), base::DataFileError::not_regular);
    EXPECT_EQ(read_error(dir.path()), std::errc::is_a_directory);
    EXPECT_EQ(read_error(dir.path() / "none"), std::errc::no_such_file_or_directory);

    // The user sees the reason in Japanese.
    EXPECT_EQ(base::describe_error(read_error(fifo.path())), "普通のファイルではありません");
    EXPECT_NE(base::describe_error(read_error(ten, 9)).find("大きすぎます"), std::string::npos);
}

TEST(DataFile, JsonDepthCountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        int max_depth;
        bool within;
    } cases[] = {
        {"[[1]]", 2, true},
        {"[[1]]", 1, false},
        {R"({"a": [{"b": 1}], "c": {}})", 3, true},
        {R"({"a": [{"b": 1}], "c": {}})", 2, false},
        {R"(["[[[[", "{{{{"])", 1, true},       // brackets inside strings do not count
        {R"(["\"[[[", "\\", "[["])", 1, true},  // escaped quotes and backslashes
        {"]]]]]][[", 2, true},                  // closing brackets never go below zero
        {std::string(100000, '[') + std::string(100000, ']'), 64, false},
        {"", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::json_depth_within(c.text, c.max_depth), c.within)
            << c.text.substr(0, 40) << " / " << c.max_depth;
}

}  // namespace
