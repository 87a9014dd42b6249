/*
 * Runs CLI11 over an argument list and turns its exceptions into a returned value, so the calling
 * program decides how to end.
 */
#include "cli/parse_arguments.hpp"

namespace qn708::cli {

std::optional<ArgumentsEnd> parse_arguments(CLI::App& app,
                                            const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err) {
    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        // Success derives from ParseError, so its handler must stay first.
        return ArgumentsEnd{app.exit(done, out, err), {}};
    } catch (const CLI::ParseError& e) {
        return ArgumentsEnd{std::nullopt, std::string(e.what()) + " (see --help)"};
    }
    return std::nullopt;
}

}  // namespace qn708::cli
