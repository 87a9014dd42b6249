#include "cli/parse_arguments.hpp"

#include "cli/option_suggestion.hpp"

namespace qn708::cli {

namespace {
// "; did you mean --image?" for each word that was no option but is close to one.
std::string suggestions(const CLI::App& app) {
    std::string text;
    // CLI11 keeps them last first, as it was given them.
    const auto words = app.remaining();
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (const auto meant = suggest_option(app, *word))
            text += "; " + *word + ": did you mean " + *meant + "?";
    }
    return text;
}
}  // namespace

std::optional<ArgumentsEnd> parse_arguments(CLI::App& app,
                                            const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err) {
    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        return ArgumentsEnd{app.exit(done, out, err), {}};
    } catch (const CLI::ExtrasError& e) {
        return ArgumentsEnd{std::nullopt,
                            std::string(e.what()) + suggestions(app) + " (see --help)"};
    } catch (const CLI::ParseError& e) {
        return ArgumentsEnd{std::nullopt, std::string(e.what()) + " (see --help)"};
    }
    return std::nullopt;
}

}  // namespace qn708::cli
