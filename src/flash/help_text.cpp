/*
 * Builds the --help text through a custom CLI11 formatter. The usage lines and the footer are
 * fixed strings, while the option sections between them come from the options registered on the
 * app. For each section the formatter goes from group to option: it joins names and value text,
 * pads them to a fixed column and wraps the description beside them. The fixed strings repeat
 * option names and exit statuses by hand, so a change to either has to be made there too.
 */
#include "flash/help_text.hpp"

#include <sstream>

namespace qn708::flash {

namespace {

// Descriptions start after this many characters; names keep at least two spaces before them or get
// a line of their own.
constexpr std::size_t kNameColumn = 30;
// Counts the whole line, indent included, so a description has 79 - 30 = 49 columns.
constexpr std::size_t kWidth = 79;

constexpr const char* kUsage = R"(Usage:
  qn708-flash (--port PORT | --slot PATH)... --image FILE [OPTIONS]
  qn708-flash (--port PORT | --slot PATH)... --order FILE [OPTIONS]
  qn708-flash --make-order FILE --number N --product NAME --count K
              --image FILE [OPTIONS]
  qn708-flash --approve-order FILE --sign KEY (--order-key PUB)...
  qn708-flash --list [--json]

)";

constexpr const char* kFooter = R"(Examples (a PORT is /dev/ttyUSB0 on Linux, COM3 on Windows):
  qn708-flash --port /dev/ttyUSB0 --image fw.fls
      one board; waits until its boot loader answers
  qn708-flash --port /dev/ttyUSB0 --port /dev/ttyUSB1 --image fw.fls \
              --timeout 60
      two boards at once; one whose boot loader is silent for 60 s has failed
  qn708-flash --slot 1-1.4.2 --image fw.fls --erase --loop
      mass production in USB slot 1-1.4.2 (see --list) until Ctrl-C
  qn708-flash --port /dev/ttyUSB0 --image fw.fls --json
      one JSON object per line for each event, for a program to read
  qn708-flash --make-order wo1.qn708order --number WO-1 --product EVB \
              --count 100 --image fw.fls
  qn708-flash --order wo1.qn708order --port /dev/ttyUSB0
      write a production order, then run it (its image checked, its count kept)

Exit status:
  0  every board programmed (with --loop: every board finished; with
     --order: also when its count is reached)
  1  a board failed, did not answer within --timeout, or was stopped before
     it was done; without --loop also a run stopped before every board was
  2  bad usage or bad input (an unknown option, a missing image, a busy
     port, ...); nothing was started
  3  every board programmed, but a record row, a port log or the order's
     count file could not be written
  4  with --line-order: the order was revoked or closed on the line during
     the run; no further board started
)";

// Words of `text` on lines of at most `width` columns, the later ones indented by `indent`.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    // Splitting on whitespace also swallows line breaks and double spaces in a description. The
    // first line gets no indent, because the caller has already padded up to it.
    std::istringstream words(text);
    std::string out;
    std::size_t column = indent;
    for (std::string word; words >> word;) {
        // The first test keeps a word too long for any line from leaving an empty line before it;
        // such a word overflows unbroken. At column 75 a three-letter word still fits (75 + 1 + 3
        // = 79), a four-letter one moves down.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// Each option once: its names and value, then its meaning; what an option needs or
// excludes is said in its meaning, in words.
class HelpFormatter final : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }

    std::string make_option_opts(const CLI::Option* option) const override {
        // A type size of 0 marks a flag, which takes no value to show.
        if (option->get_type_size() == 0)
            return {};
        std::string text = " " + option->get_type_name();
        if (!option->get_default_str().empty())
            text += " (default " + option->get_default_str() + ")";
        return text;
    }

    // Sections one blank line apart.
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> options) const override {
        std::string text = group + ":\n";
        for (const CLI::Option* option : options)
            text += make_option(option, is_positional);
        return text;
    }

    std::string make_option(const CLI::Option* option, bool is_positional) const override {
        std::string name =
            "  " + make_option_name(option, is_positional) + make_option_opts(option);
        // A name of 28 characters gets two spaces; one of 29 goes on its own line. The subtraction
        // below therefore cannot wrap around.
        if (name.size() + 2 > kNameColumn)
            name += "\n" + std::string(kNameColumn, ' ');
        else
            name += std::string(kNameColumn - name.size(), ' ');
        return name + wrapped(make_option_desc(option), kNameColumn, kWidth) + "\n";
    }
};

}  // namespace

void describe_help(CLI::App& app) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer(kFooter);
}

}  // namespace qn708::flash
