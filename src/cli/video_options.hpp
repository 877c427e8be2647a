// The options both video commands take (sources, page choice, length, output, music and sound,
// narration), declared once with their Japanese help and converted once into the options
// record. Each command declares them where its help lists them, between its own options.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "koma_options/options.hpp"

namespace cli {

// The shared options' texts as typed, with the values used when they are not given.
struct VideoArgs {
    std::string folder, pdf, intro, outro, intro_url, outro_url,
        size = "1080x1920", bg = "blur", bgm, sfx, voice, voice_pages, out, phone_bg = "white",
        panels;
    std::string count = "0", start = "1", seed, total = "0", fps = "30", volume = "0.8",
                fade = "1.5", sfx_volume = "0.7", voice_volume = "100.0", door_sec = "1.0";
    std::string reading = "off", read_speed = "8", read_max = "4";
    bool random = false, ltr = false, phone = false, no_doors = false, plan = false;
};

// Declares the shared options on a parser, in groups; the texts land in `args`.
class VideoOptions {
public:
    VideoOptions(Parser& parser, VideoArgs& args) : p_(parser), a_(args) {}

    void sources(const char* pdf_help);  // folder, --pdf
    void selection();                    // --count --random --start --seed
    void total(const char* help);        // --total
    void ltr(const char* help = "");     // --ltr
    void intro();                        // --intro --intro-url
    void outro();                        // --outro --outro-url
    // --phone --phone-bg --size --fps --bg --bgm --volume --fade --sfx --sfx-volume
    void output(const char* sfx_help);
    // --voice --voice-volume --no-doors --door-sec --voice-pages
    void voice(const char* voice_help, const char* no_doors_help, const char* door_sec_help);
    void reading(const char* help);  // --reading --read-speed --read-max
    void out();                      // --out
    void plan(const char* help);     // --plan
    void panels();                   // --panels FILE|none

private:
    Parser& p_;
    VideoArgs& a_;
};

// Sets the fields of `o` that the shared options decide, the same way for both commands: page
// choice, --total, direction, phone frame, fps, background, music, sound, narration, reading pace
// and output path. Not --size (the commands disagree on what a bad size is) nor the card texts.
// Throws UsageError naming the first option whose value cannot be used.
void apply_video_args(const VideoArgs& a, koma_video::Options& o);

// Sets the cards' QR code links, once the command has decided its cards: a link goes on a card
// with text, so one without such a card is refused (UsageError).
void apply_card_urls(const VideoArgs& a, koma_video::Options& o);

// What a video command's arguments say: the record and the sources named.
template <class O>
struct VideoCommandLine {
    O options;
    std::string folder;      // empty: none
    std::string pdf;         // empty: none
    bool plan_only = false;  // --plan: print the plan and stop before building
};

// A parser with its options declared once into a record of texts (`Raw`), which goes back to
// its defaults before every parse: one `Declared` reads any number of argument lists.
template <class Raw>
class Declared {
public:
    template <class Declare>
    Declared(std::string name, std::string description, Declare declare)
        : parser_(std::move(name), std::move(description)) {
        declare(parser_, raw_);
    }

    // The texts the arguments give, the others at their defaults. Throws as Parser::parse.
    const Raw& parse(const std::vector<std::string>& args) {
        raw_ = Raw{};
        parser_.parse(args);
        return raw_;
    }

    // run_command with the texts handed to `body`.
    int run(const std::vector<std::string>& args, const std::function<int(const Raw&)>& body) {
        raw_ = Raw{};
        return run_command(parser_, args, [&] { return body(raw_); });
    }

private:
    Raw raw_;  // before the parser, which keeps pointers into it
    Parser parser_;
};

// A command's parser made once for many argument lists (making it costs more than a parse).
// Each command defines the constructor.
template <class Result>
class ReusableParser {
public:
    ReusableParser();
    Result parse(const std::vector<std::string>& args) const { return parse_(args); }

private:
    std::function<Result(const std::vector<std::string>&)> parse_;
};

}  // namespace cli
