#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A bench's command line: its options read one by one, a value that is not what the option
// takes refused with the option's name, and --help.
namespace qn708::bench {

// A command line the bench cannot take; what() names the option and what it takes.
class UsageError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The bench's main: with --help (or -h) prints `usage` and ends with 0; otherwise runs `run`,
// and a UsageError from it prints "<bench>: <why>" and `usage` on standard error and ends
// with 2. Anything else `run` throws goes on to the caller.
int bench_main(int argc, char** argv, std::string_view usage, const std::function<int()>& run);

// `text` as the value of `option` (named in the refusal).
long long whole_number(std::string_view option, const std::string& text, long long least,
                       long long most = INT_MAX);
// A number above `above` (decimals allowed).
double decimal(std::string_view option, const std::string& text, double above = 0);
// Whole numbers separated by commas: "1,10,50".
std::vector<long long> whole_numbers(std::string_view option, const std::string& text,
                                     long long least, long long most = INT_MAX);
// Bytes: "1048576", "512K", "1M" (more than 0).
std::uint64_t size_in_bytes(std::string_view option, const std::string& text);

// The options after the program's name, one at a time:
//   CommandLine line(argc, argv);
//   while (line.next()) {
//       if (line.is("--seconds")) seconds = line.whole_number(1);
//       else line.unknown();
//   }
class CommandLine {
  public:
    CommandLine(int argc, char** argv) : _argc(argc), _argv(argv) {}

    // Moves to the next option; false after the last.
    bool next();
    const std::string& current() const { return _current; }
    bool is(std::string_view option) const { return _current == option; }

    // The current option's value, the argument after it.
    std::string value();
    long long whole_number(long long least, long long most = INT_MAX);
    double decimal(double above = 0);
    std::vector<long long> whole_numbers(long long least, long long most = INT_MAX);
    std::uint64_t size_in_bytes();
    // One of `words`, as written.
    std::string one_of(const std::vector<std::string>& words);
    // The current argument is no option the bench knows.
    [[noreturn]] void unknown() const;

  private:
    int _argc;
    char** _argv;
    int _at = 0;
    std::string _current;
};

}  // namespace qn708::bench
