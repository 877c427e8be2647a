/*
 * Wraps CLI11 so each program declares its options into string or bool variables, parses once, and
 * reports every outcome through run_command. Parser methods add options to the App inside Impl and
 * remember the last one so required() can mark it; checked options wrap a Check as a CLI11
 * validator. parse turns CLI11's exceptions into HelpRequested, VersionRequested or a Japanese
 * UsageError, and run_command maps those and any other exception onto output and an exit status.
 * interrupt_flag installs signal handlers once and hands out the flag they set.
 */
#include "cli/command.hpp"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "cli/values.hpp"

namespace cli {

namespace {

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

    // Rebuilds each option line so the description starts at column 34 as measured by
    // display_width. Two Japanese characters such as パス are six bytes but four columns, so padding
    // by bytes would start the description two columns too far left. A name of 34 columns or more
    // puts the description on the next line, and every further description line gets the same
    // indent.
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        const std::string name =
            "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string desc = make_option_desc(opt);
        std::string out = name;
        if (!desc.empty()) {
            const std::size_t w = base::display_width(name);
            out += w >= COLUMN ? "\n" + std::string(COLUMN, ' ') : std::string(COLUMN - w, ' ');
            out += base::replace_all(desc, "\n", "\n" + std::string(COLUMN, ' '));
        }
        return out + "\n";
    }

private:
    static constexpr std::size_t COLUMN = 34;
};

// CLI11 takes a validator's non-empty return as the failure message, matching the Check rule that
// empty means fine.
CLI::Validator validator(Check check) {
    return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); },
                          "");
}

// The parser's own complaints, said in Japanese. Its messages start with the option's name and
// a colon where one is concerned.
std::string explain(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto colon = what.find(':');
    const std::string name = colon == std::string::npos ? "" : what.substr(0, colon);
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return "知らない引数があります:" +
               (colon == std::string::npos ? " " + what : what.substr(colon + 1));
    // rfind at position 0 tests that the name starts with a dash, so only real options get the
    // "give a value" wording; other mismatches quote the parser's text.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && name.rfind("-", 0) == 0)
        return name + " に値を指定してください";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
        return "値が足りないオプションがあります（" + what + "）";
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        // "--yaml is required", "images is required"
        const auto is = what.find(" is required");
        return is == std::string::npos ? "必要なオプションがありません（" + what + "）"
                                       : what.substr(0, is) + " を指定してください";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e)) return what;  // our own checks' words
    return "引数を読めません（" + what + "）";
}

}  // namespace

struct Parser::Impl {
    CLI::App app;
    CLI::Option* last = nullptr;

    // CLI::App takes the description first. The defaults put options under the Japanese group
    // heading and let a repeated option keep its last value; they apply to options added
    // afterwards, so they are set before any declaration.
    Impl(std::string name, std::string description) : app(std::move(description), std::move(name)) {
        app.formatter(std::make_shared<JapaneseHelp>());
        app.option_defaults()
            ->group("オプション")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app.set_help_flag("-h,--help", "この説明を出して終わる")->group("オプション");
        app.set_version_flag("--version", "", "版（バージョン）を出して終わる")
            ->group("オプション");
    }

    // Records the option for a following required() call and returns the Parser so declarations
    // chain.
    Parser& add(Parser& self, CLI::Option* option, const std::string& type_word) {
        option->type_name(type_word);
        last = option;
        return self;
    }
};

Parser::Parser(std::string name, std::string description)
    : impl_(std::make_unique<Impl>(std::move(name), std::move(description))) {}

Parser::~Parser() = default;

Parser& Parser::path(const char* names, std::string& v, const char* help) {
    return impl_->add(*this, impl_->app.add_option(names, v, help), "パス");
}

Parser& Parser::text(const char* names, std::string& v, const char* help) {
    return impl_->add(*this, impl_->app.add_option(names, v, help), "文字");
}

// The variable keeps the typed text; the check only confirms it reads as an integer, and the
// caller converts it later.
Parser& Parser::integer(const char* names, std::string& v, const char* help) {
    return checked(
        names, v, "整数",
        [](const std::string& value) {
            long long n;
            return read_integer(value, n) ? std::string()
                                          : "整数を指定してください（" + value + "）";
        },
        help);
}

Parser& Parser::number(const char* names, std::string& v, const char* help) {
    return checked(
        names, v, "数",
        [](const std::string& value) {
            double x;
            return read_decimal(value, x) ? std::string() : "数を指定してください（" + value + "）";
        },
        help);
}

Parser& Parser::choice(const char* names, std::string& v, const std::vector<std::string>& choices,
                       const char* help) {
    // Two joins: the help's type word shows {a,b}, while the error message lists a, b.
    const std::string list = base::join(choices, ", ");
    return checked(
        names, v, "{" + base::join(choices, ",") + "}",
        [choices, list](const std::string& value) {
            for (const auto& c : choices)
                if (c == value) return std::string();
            return "次のどれかを指定してください: " + list + "（" + value + " は使えません）";
        },
        help);
}

Parser& Parser::checked(const char* names, std::string& v, const std::string& type_word,
                        Check check, const char* help) {
    CLI::Option* option = impl_->app.add_option(names, v, help);
    option->check(validator(std::move(check)));
    return impl_->add(*this, option, type_word);
}

// Flags set last directly and get no type word; TakeLast makes a repeated flag behave like a
// repeated option.
Parser& Parser::flag(const char* names, bool& v, const char* help) {
    impl_->last =
        impl_->app.add_flag(names, v, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    return *this;
}

Parser& Parser::paths(const char* name, std::vector<std::string>& v, const char* help) {
    CLI::Option* option = impl_->app.add_option(name, v, help);
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return impl_->add(*this, option, "パス");
}

// Marks only the option declared most recently; before any declaration it does nothing.
Parser& Parser::required() {
    if (impl_->last) impl_->last->required();
    return *this;
}

void Parser::parse(const std::vector<std::string>& args) {
    // The parser takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 reports help and version as exceptions derived from its ParseError, so they and
    // ExtrasError are caught before the general handler, which would otherwise turn them into
    // usage errors.
    try {
        impl_->app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        throw HelpRequested();
    } catch (const CLI::CallForVersion&) {
        throw VersionRequested();
    } catch (const CLI::ExtrasError&) {
        // The parser's own message lists them last first; what it kept is in the typed order.
        std::string extras;
        for (const std::string& a : impl_->app.remaining()) extras += " " + a;
        throw UsageError("知らない引数があります:" + extras);
    } catch (const CLI::ParseError& e) {
        throw UsageError(explain(e));
    }
}

const std::string& Parser::name() const {
    return impl_->app.get_name();
}

std::string Parser::help() const {
    return impl_->app.help();
}

std::string Parser::usage_line() const {
    return "使い方: " + name() + " [オプション…]（詳しくは " + name() + " --help）";
}

std::string Parser::version_line() const {
    return name() + " " + base::version();
}

int run_command(Parser& parser, const std::vector<std::string>& args,
                const std::function<int()>& body) {
    // Shared by the parser's errors and any UsageError thrown by body, so both print the usage
    // line first and return 2.
    auto usage_error = [&](const UsageError& e) {
        std::cerr << parser.usage_line() << "\n"
                  << parser.name() << ": エラー: " << e.what() << "\n";
        return 2;
    };
    try {
        parser.parse(args);
        return body();
    } catch (const HelpRequested&) {
        std::cout << parser.help();
        return 0;
    } catch (const VersionRequested&) {
        std::cout << parser.version_line() << "\n";
        return 0;
    } catch (const UsageError& e) {
        return usage_error(e);
    } catch (const base::Cancelled& e) {
        // Cancelled prints only its own message. Filesystem errors below are caught before
        // std::exception, their base class, so the failing path can be named.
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

std::vector<std::string> process_args(int argc, char** argv) {
    std::vector<std::string> out;
    // Starts at 1 so argv[0], the program's name, is left out.
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

namespace {

// Written only by the signal handler; an atomic store keeps the handler to one write that any
// thread can read.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

}  // namespace

const std::atomic<bool>* interrupt_flag() {
    // A function-local static runs the installation once, even when several threads call at the
    // same time. sa_flags stays zero, so SA_RESTART is not requested and a blocking system call
    // interrupted by these signals may fail with EINTR.
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // The terminal closing is a request to stop like any other, not a reason to leave the
        // working file and the temporary sound tracks behind.
        sigaction(SIGHUP, &sa, nullptr);
        return true;
    }();
    (void)installed;
    return &interrupted;
}

void ProgressPrinter::operator()(long long done, long long total, const std::string& msg) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Drops a line when one was printed within the interval, measured from the last printed line
    // rather than the last call; "完了" always prints so the final count shows. With interval 1.0
    // and calls at 0, 0.4 and 1.2 seconds, only the second is dropped. std::endl flushes each
    // line.
    if (printed_ && now - last_ <= interval_ && msg != "完了") return;
    printed_ = true;
    last_ = now;
    std::cout << "  " << done << "/" << total << " " << unit_ << "  " << msg << std::endl;
}

}  // namespace cli
