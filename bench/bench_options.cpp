/*
 * Turns a bench's arguments into checked values, with every refusal thrown as a UsageError that
 * bench_main prints with the usage text. CommandLine walks the arguments and remembers the current
 * option; its typed readers fetch the next argument and hand both to the free functions of the
 * same name, which do the parsing. Parsing therefore has to happen inside the `run` given to
 * bench_main, or the exception passes it by.
 */
#include "bench_options.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace qn708::bench {

namespace {

std::string refusal(std::string_view option, const std::string& takes, const std::string& text) {
    return std::string(option) + " needs " + takes + ", not '" + text + "'";
}

std::string whole_range(long long least, long long most) {
    // These two limits mean "no particular limit", so the text leaves them out: 1 and INT_MAX give
    // "a whole number of at least 1". The callers still enforce them.
    if (most == INT_MAX || most == LLONG_MAX)
        return "a whole number of at least " + std::to_string(least);
    return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

// Digits only (no sign, no space, nothing after): strtoll alone takes " 12", "+12", "12s";
// at most 18, so the number fits.
bool all_digits(const std::string& text) {
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

int bench_main(int argc, char** argv, std::string_view usage, const std::function<int()>& run) {
    // Every argument is looked at before `run` starts, so --help wins wherever it stands, even
    // after an option that expects a value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
    }
    try {
        return run();
    } catch (const UsageError& e) {
        const std::string name =
            std::filesystem::path(argc > 0 ? argv[0] : "bench").stem().string();
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
}

long long whole_number(std::string_view option, const std::string& text, long long least,
                       long long most) {
    if (all_digits(text)) {
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (value >= least && value <= most)
            return value;
    }
    throw UsageError(refusal(option, whole_range(least, most), text));
}

double decimal(std::string_view option, const std::string& text, double above) {
    char* end = nullptr;
    // strtod skips leading spaces by itself, hence the check on the first character. For empty
    // text it is not called, and `end` stays null, which the next condition refuses.
    const double value = text.empty() || text.front() == ' ' ? 0 : std::strtod(text.c_str(), &end);
    // The whole text has to be used up ("1.5s" stops at the s), and isfinite turns away "inf" and
    // "nan", which strtod accepts. The limit itself is refused too: with `above` 0, "0" fails.
    if (end == nullptr || *end != '\0' || end == text.c_str() || !std::isfinite(value) ||
        !(value > above)) {
        std::ostringstream takes;
        takes << "a number above " << above;
        throw UsageError(refusal(option, takes.str(), text));
    }
    return value;
}

std::vector<long long> whole_numbers(std::string_view option, const std::string& text,
                                     long long least, long long most) {
    std::vector<long long> values;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        // -1 marks an item that is not a number, such as the empty one in "1,,5". It is refused by
        // the range check, which holds as long as `least` is 0 or more.
        const long long value = all_digits(item) ? std::strtoll(item.c_str(), nullptr, 10) : -1;
        if (value < least || value > most)
            throw UsageError(refusal(
                option, whole_range(least, most) + " each, separated by commas (1,10,50)", text));
        values.push_back(value);
    }
    // getline yields no item after a final comma, so "1,10," would pass as 1 and 10 without this
    // check. Testing for no values first keeps back() off an empty text.
    if (values.empty() || text.back() == ',')
        throw UsageError(refusal(option, "whole numbers separated by commas (1,10,50)", text));
    return values;
}

std::uint64_t size_in_bytes(std::string_view option, const std::string& text) {
    // Splits at the first character that is no digit: "512K" gives "512" and "K", so 512 x 1024 =
    // 524288. With digits only, npos makes the whole text the number and the unit empty. A scale
    // of 0 marks an unknown unit.
    const std::size_t digits = text.find_first_not_of("0123456789");
    const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    const std::string number = text.substr(0, digits);
    const std::uint64_t scale = unit.empty()                 ? 1
                                : unit == "K" || unit == "k" ? 1024
                                : unit == "M" || unit == "m" ? 1024 * 1024
                                                             : 0;
    if (scale != 0 && all_digits(number)) {
        const std::uint64_t value = std::strtoull(number.c_str(), nullptr, 10) * scale;
        if (value > 0)
            return value;
    }
    throw UsageError(refusal(option, "a size in bytes, or a number with K or M (512K, 1M)", text));
}

bool CommandLine::next() {
    // _at starts at 0, the program's name, so the first call lands on argument 1.
    if (++_at >= _argc)
        return false;
    _current = _argv[_at];
    return true;
}

std::string CommandLine::value() {
    if (_at + 1 >= _argc)
        throw UsageError(_current + " needs a value");
    // Steps over the value so that next() does not take it for an option; _current still holds the
    // option, which refusals name. A value is taken as it stands, even one starting with a dash.
    return _argv[++_at];
}

long long CommandLine::whole_number(long long least, long long most) {
    return bench::whole_number(_current, value(), least, most);
}

double CommandLine::decimal(double above) {
    return bench::decimal(_current, value(), above);
}

std::vector<long long> CommandLine::whole_numbers(long long least, long long most) {
    return bench::whole_numbers(_current, value(), least, most);
}

std::uint64_t CommandLine::size_in_bytes() {
    return bench::size_in_bytes(_current, value());
}

std::string CommandLine::one_of(const std::vector<std::string>& words) {
    const std::string word = value();
    std::string listed;
    for (const std::string& each : words) {
        if (each == word)
            return word;
        // Collects the words passed so far; by the time the refusal is thrown, the list is
        // complete.
        listed += (listed.empty() ? "" : ", ") + each;
    }
    throw UsageError(refusal(_current, "one of " + listed, word));
}

void CommandLine::unknown() const {
    throw UsageError("unknown option " + _current);
}

}  // namespace qn708::bench
