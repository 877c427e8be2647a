#include "page_flip_video/cli_support.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace page_flip_video::cli {

namespace {

bool parse_integer(const std::string& text, long long& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool parse_decimal(const std::string& text, double& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return errno == 0 && end && *end == '\0';
}

std::string usage_line(const CLI::App& app) {
    return "使い方: " + app.get_name() + " [オプション…]（詳しくは " + app.get_name() + " --help）";
}

// The parser's own complaints, said in Japanese.
std::string explain(const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const auto colon = what.find(':');
        return "知らない引数があります:" +
               (colon == std::string::npos ? " " + what : what.substr(colon + 1));
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
        return "値が足りないオプションがあります（" + what + "）";
    return what;
}

}  // namespace

CLI::Validator integer_check() {
    return CLI::Validator(
        [](std::string& value) {
            long long v;
            return parse_integer(value, v) ? std::string()
                                           : "整数を指定してください（" + value + "）";
        },
        "");
}

CLI::Validator decimal_check() {
    return CLI::Validator(
        [](std::string& value) {
            double v;
            return parse_decimal(value, v) ? std::string()
                                           : "数を指定してください（" + value + "）";
        },
        "");
}

CLI::Validator choice_check(const std::vector<std::string>& choices) {
    const std::string list = base::join(choices, ", ");
    return CLI::Validator(
        [choices, list](std::string& value) {
            for (const auto& c : choices)
                if (c == value) return std::string();
            return "次のどれかを指定してください: " + list + "（" + value + " は使えません）";
        },
        "");
}

long long to_integer(const std::string& text) {
    long long v = 0;
    if (!parse_integer(text, v)) throw UsageError("整数を指定してください（" + text + "）");
    return v;
}

double to_decimal(const std::string& text) {
    double v = 0;
    if (!parse_decimal(text, v)) throw UsageError("数を指定してください（" + text + "）");
    return v;
}

std::pair<int, int> parse_size(const std::string& text) {
    const auto parts = base::split(base::ascii_lower(text), "x");
    long long w = 0, h = 0;
    if (parts.size() != 2 || !parse_integer(parts[0], w) || !parse_integer(parts[1], h) || w <= 0 ||
        h <= 0 || w > 16384 || h > 16384)
        throw UsageError("--size は「1080x1920」のように 幅x高さ で指定してください（" + text +
                         "）");
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::pair<int, int> parse_voice_pages(const std::string& text) {
    if (text.empty()) return {0, 0};
    const auto parts = base::split(text, "-");
    auto number = [&](const std::string& part) {
        if (base::trim(part).empty()) return 0;
        long long v = 0;
        if (!parse_integer(part, v) || v < 0 || v > 1000000)
            throw UsageError("--voice-pages は「3-6」のようにページ番号で指定してください（" +
                             text + "）");
        return static_cast<int>(v);
    };
    return {number(parts.front()), number(parts.back())};
}

std::string unescape_newlines(const std::string& text) {
    return base::replace_all(text, "\\n", "\n");
}

void ProgressPrinter::operator()(long long done, long long total, const std::string& msg) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (printed_ && now - last_ <= interval_ && msg != "完了") return;
    printed_ = true;
    last_ = now;
    std::cout << "  " << done << "/" << total << " " << unit_ << "  " << msg << std::endl;
}

namespace {

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

}  // namespace

const std::atomic<bool>* interrupt_flag() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        return true;
    }();
    (void)installed;
    return &interrupted;
}

std::vector<std::string> process_args(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

void parse_args(CLI::App& app, const std::vector<std::string>& args) {
    // The parser takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
}

int run_command(CLI::App& app, const std::vector<std::string>& args,
                const std::function<int()>& body) {
    try {
        parse_args(app, args);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << usage_line(app) << "\n"
                  << app.get_name() << ": エラー: " << explain(e) << "\n";
        return 2;
    }
    try {
        return body();
    } catch (const UsageError& e) {
        std::cerr << usage_line(app) << "\n" << app.get_name() << ": エラー: " << e.what() << "\n";
        return 2;
    } catch (const base::Cancelled& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::filesystem::filesystem_error& e) {
        // Only reached when a caller did not say what the file was for; still no crash.
        std::cerr << "ファイルを読めません: " << e.path1().string() << "（"
                  << base::describe_error(e.code()) << "）\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace page_flip_video::cli
