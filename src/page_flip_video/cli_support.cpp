/*
 * Checks and converts command-line option texts, puts CLI11's errors and help into Japanese,
 * prints throttled progress lines, and turns SIGINT and SIGTERM into a flag that builds poll. A
 * command prepares its parser before adding options, and run_command then parses, which lets the
 * validators reject bad texts. Afterwards the body converts the kept texts with to_integer,
 * decimal_in and the like, and run_command maps each kind of failure to an exit status.
 * parse_integer and parse_decimal are the one grammar shared by the validators and the
 * conversions, so a text that passes one passes the other.
 */
#include "page_flip_video/cli_support.hpp"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/errors.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"

namespace page_flip_video::cli {

namespace {

// The whole trimmed text must be a base-10 integer: " 42 " gives 42, while "12abc" stops at 'a'
// and fails.
bool parse_integer(const std::string& text, long long& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    // errno is cleared first because strtoll only sets it on error; "99999999999999999999" sets
    // ERANGE and fails.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Finite numbers only: "nan", "inf" and values beyond a double are no setting.
bool parse_decimal(const std::string& text, double& out) {
    const std::string t = base::trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    // strtod reads "inf" and "nan" without setting errno, so isfinite is what rejects them;
    // "1e400" fails through ERANGE.
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// A limit as people write it: "86400", "0.5".
std::string limit_text(double v) {
    // A whole value prints without a fraction: 86400.0 becomes "86400", not std::to_string's
    // "86400.000000". The 1e15 bound keeps the cast within long long, and a value such as 0.5 goes
    // to fmt_shortest.
    return v == std::floor(v) && std::abs(v) < 1e15 ? std::to_string(static_cast<long long>(v))
                                                    : base::fmt_shortest(v);
}

std::string usage_line(const CLI::App& app) {
    return "使い方: " + app.get_name() + " [オプション…]（詳しくは " + app.get_name() + " --help）";
}

// The parser's own complaints, said in Japanese. Its messages start with the option's name
// and a colon where one is concerned.
std::string explain(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto colon = what.find(':');
    // With no colon the name stays empty, so an ArgumentMismatch then falls through to the generic
    // message.
    const std::string name = colon == std::string::npos ? "" : what.substr(0, colon);
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return "知らない引数があります:" +
               (colon == std::string::npos ? " " + what : what.substr(colon + 1));
    // rfind("-", 0) == 0 is a starts-with test, so only a name such as "--size" goes into the
    // "give a value" message.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && name.rfind("-", 0) == 0)
        return name + " に値を指定してください";
    if (dynamic_cast<const CLI::ValidationError*>(&e)) return what;  // our own checks' words
    return "引数を読めません（" + what + "）";
}

// CLI11's help with Japanese headings, its columns padded by what a terminal shows rather than
// by bytes (a Japanese type word is three bytes a character but two columns).
class JapaneseHelp : public CLI::Formatter {
public:
    JapaneseHelp() {
        label("Usage", "使い方");
        label("OPTIONS", "オプション");
        label("Positionals", "引数");
        label("REQUIRED", "必須");
        column_width(COLUMN);
    }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        const std::string name =
            "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string desc = make_option_desc(opt);
        std::string out = name;
        if (!desc.empty()) {
            // Padding counts terminal columns: a name 20 columns wide gets 14 spaces, while one of
            // 34 or more moves the description to the next line, indented by COLUMN.
            const std::size_t w = base::display_width(name);
            out += w >= COLUMN ? "\n" + std::string(COLUMN, ' ') : std::string(COLUMN - w, ' ');
            // Each further line of the description is indented by COLUMN as well, so multi-line
            // help stays in its column.
            out += base::replace_all(desc, "\n", "\n" + std::string(COLUMN, ' '));
        }
        return out + "\n";
    }

private:
    static constexpr std::size_t COLUMN = 34;
};

}  // namespace

CLI::Validator integer_check() {
    return CLI::Validator(
        [](std::string& value) {
            long long v;
            // CLI11 treats an empty returned string as a pass and any other string as the error
            // message.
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
    // The list is joined once here, and both the list and the choices are captured by value, so
    // the validator still works after the caller's vector is gone.
    const std::string list = base::join(choices, ", ");
    return CLI::Validator(
        [choices, list](std::string& value) {
            // Matching is exact and case-sensitive: "Fade" does not match "fade".
            for (const auto& c : choices)
                if (c == value) return std::string();
            return "次のどれかを指定してください: " + list + "（" + value + " は使えません）";
        },
        "");
}

long long to_integer(const std::string& text) {
    long long v = 0;
    // An empty text throws UsageError here rather than yielding 0.
    if (!parse_integer(text, v)) throw UsageError("整数を指定してください（" + text + "）");
    return v;
}

double to_decimal(const std::string& text) {
    double v = 0;
    if (!parse_decimal(text, v)) throw UsageError("数を指定してください（" + text + "）");
    return v;
}

double decimal_in(const std::string& text, const char* option, double lo, double hi) {
    const double v = to_decimal(text);
    // The bounds are inclusive. seconds_in("90000", "--x") reads 90000, which exceeds 86400, and
    // throws "--x は 0〜86400 の数で指定してください（90000）".
    if (v < lo || v > hi)
        throw UsageError(std::string(option) + " は " + limit_text(lo) + "〜" + limit_text(hi) +
                         " の数で指定してください（" + text + "）");
    return v;
}

long long integer_in(const std::string& text, const char* option, long long lo, long long hi) {
    const long long v = to_integer(text);
    if (v < lo || v > hi)
        throw UsageError(std::string(option) + " は " + std::to_string(lo) + "〜" +
                         std::to_string(hi) + " の整数で指定してください（" + text + "）");
    return v;
}

double seconds_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_SECONDS);
}

double percent_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_PERCENT);
}

double gain_in(const std::string& text, const char* option) {
    return decimal_in(text, option, 0, MAX_GAIN);
}

std::pair<int, int> parse_size(const std::string& text) {
    // Lower-casing first lets "1080X1920" through; the split must give exactly two parts, so
    // "1080" or "1080x1920x2" fails.
    const auto parts = base::split(base::ascii_lower(text), "x");
    long long w = 0, h = 0;
    if (parts.size() != 2 || !parse_integer(parts[0], w) || !parse_integer(parts[1], h))
        throw UsageError("--size は「1080x1920」のように 幅x高さ で指定してください（" + text +
                         "）");
    // "16x16" parses but fails here, as it is under MIN_SIDE (32); past this check both sides fit
    // the int cast below.
    if (w < MIN_SIDE || h < MIN_SIDE || w > MAX_SIDE || h > MAX_SIDE)
        throw UsageError("--size の幅と高さは " + std::to_string(MIN_SIDE) + "〜" +
                         std::to_string(MAX_SIDE) + " で指定してください（" + text + "）");
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::pair<int, int> parse_voice_pages(const std::string& text) {
    // Returning here means front() and back() below only ever see the split of a non-empty text.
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
    // Only the first and last parts are read, so "1-2-3" gives (1, 3) and the middle part is never
    // checked.
    return {number(parts.front()), number(parts.back())};
}

std::string unescape_newlines(const std::string& text) {
    return base::replace_all(text, "\\n", "\n");
}

void ProgressPrinter::operator()(long long done, long long total, const std::string& msg) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // With the default 1-second interval, calls at 0.0 s, 0.4 s and 1.2 s print the first and the
    // third; "完了" always prints, so the final line is never dropped.
    if (printed_ && now - last_ <= interval_ && msg != "完了") return;
    printed_ = true;
    last_ = now;
    std::cout << "  " << done << "/" << total << " " << unit_ << "  " << msg << std::endl;
}

namespace {

// The flag is shared between the signal handler and every caller of interrupt_flag; this code only
// ever sets it, so after one interrupt every later poll in the process sees it set.
std::atomic<bool> interrupted{false};

// The handler only stores the flag, so once it is installed SIGINT and SIGTERM no longer end the
// process by themselves; the run ends when a build polls the flag.
extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

}  // namespace

const std::atomic<bool>* interrupt_flag() {
    // The initialiser of this function-local static installs the handler on the first call only;
    // later calls just return the flag.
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
    // The loop starts at 1 to leave out argv[0], the program name.
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

void prepare_parser(CLI::App& app) {
    app.formatter(std::make_shared<JapaneseHelp>());
    // These defaults apply only to options added afterwards, so this must run before any option is
    // declared.
    app.option_defaults()
        ->group("オプション")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The help flag exists before these defaults are set, so it is moved into the group by hand;
    // the pointer is null when the app has no help flag.
    if (CLI::Option* help = app.get_help_ptr()) help->group("オプション");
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
