// Printing to a console that may not speak UTF-8: the report is written in the console's own
// character set, and a character it cannot hold becomes "?" instead of failing the print.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "koma_selftest/checks_internal.hpp"

namespace koma_selftest {

namespace {

bool is_utf8_name(std::string name) {
    name = base::ascii_lower(name);
    return name == "utf-8" || name == "utf8";
}

// Bytes of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

class Converter {
public:
    explicit Converter(const std::string& codeset) : cd_(::iconv_open(codeset.c_str(), "UTF-8")) {}
    ~Converter() {
        if (ok()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts what it can of `in` onto `out`; stops at the first character the set cannot
    // hold (or an incomplete one) and returns how many bytes of `in` were used.
    std::size_t convert(std::string_view in, std::string& out) {
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        while (left > 0) {
            char buf[256];
            char* dst = buf;
            std::size_t room = sizeof buf;
            const std::size_t r = ::iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        return in.size() - left;
    }

    // Puts the set back into its initial shift state (for sets such as ISO-2022-JP).
    void finish(std::string& out) {
        char buf[16];
        char* dst = buf;
        std::size_t room = sizeof buf;
        ::iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string console_codeset() {
    const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return "";
    std::string set = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    if (set == "ANSI_X3.4-1968" || is_utf8_name(set)) return "";
    return set;
}

std::string to_console(std::string_view text, const std::string& codeset) {
    if (codeset.empty() || is_utf8_name(codeset)) return std::string(text);
    Converter conv(codeset);
    if (!conv.ok()) return std::string(text);
    std::string question;
    conv.convert("?", question);
    if (question.empty()) question.push_back('?');
    std::string out;
    while (!text.empty()) {
        text.remove_prefix(conv.convert(text, out));
        if (text.empty()) break;
        // The next character cannot be shown here.
        out += question;
        text.remove_prefix(std::min(text.size(), utf8_length(static_cast<unsigned char>(text[0]))));
    }
    conv.finish(out);
    return out;
}

}  // namespace koma_selftest
