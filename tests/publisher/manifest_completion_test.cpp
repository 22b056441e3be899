// The bash completion and the manual page of korvath-manifest against the
// tool itself: what bash offers after each word, and that both know every
// option each command's --help names.

#include "temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Both paths lead into the source tree, so the tests read the files as they stand there and need
// no installed copy.
const std::string kCompletion = KORVATH_SOURCE_DIR "/packaging/korvath-manifest.bash-completion";
const std::string kManualPage = KORVATH_SOURCE_DIR "/packaging/korvath-manifest.1";

// Makes text one literal shell word. A single quote cannot stand inside single quotes, so each one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What bash offers for the last word of line (a trailing space: an empty
// word), run in folder, one word each.
std::set<std::string> Offered(const std::string& line, const fs::path& folder) {
    // Sets up by hand what bash prepares before it calls a completion function: the words, and the
    // index of the word being completed. For "korvath-manifest s" that index is 1. read drops
    // trailing blanks, so a line ending in a space gets an empty last word added; otherwise the
    // completion would work on the word before it.
    const std::string script = "cd " + Quote(folder.string()) + " && source " + Quote(kCompletion) +
                               " && read -ra COMP_WORDS <<< \"$1\"; "
                               "[[ $1 == *' ' ]] && COMP_WORDS+=(''); "
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                               "_korvath_manifest && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // popen runs its own shell, so the script is quoted a second time as a whole. "completion"
    // fills $0, which makes line the script's $1.
    FILE* pipe = popen(("bash -c " + Quote(script) + " completion " + Quote(line)).c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pipe ? pclose(pipe) : -1;
    // The status comes from the script's last command list, so a completion function that is
    // undefined or returns nonzero fails here. A failed popen gives -1, which does not count as a
    // normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    std::set<std::string> words;
    std::istringstream lines(output);
    for (std::string word; std::getline(lines, word);) {
        // With no replies printf still writes one empty line; skipping it makes "nothing offered"
        // an empty set.
        if (!word.empty()) {
            words.insert(word);
        }
    }
    return words;
}

// The options a help text names: "--word" and "-x" where an option stands.
std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    // An option counts only at the start or after a blank, '[', ',' or '(', so the hyphen inside a
    // word like dry-run is not taken for "-r". "[-q, --quiet]" gives "-q" and "--quiet". Group 1
    // holds the option without the character before it.
    const std::regex option(R"((?:^|[\s\[,(])(--[a-z][a-z-]*[a-z]|-[a-z])\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert((*it)[1]);
    }
    return options;
}

const char* const kCommands[] = {"create", "verify", "show", "keygen", "sign"};

TEST(ManifestCompletion, OffersCommandsOptionsValuesAndNames) {
    const CTempDir folder;
    // One folder and one file are enough to tell an offer of folders only from an offer of any
    // name.
    fs::create_directory(folder.Path() / "client");
    std::ofstream(folder.Path() / "Current.txt") << "x";
    const std::set<std::string> everything = {"client", "Current.txt"};
    const struct {
        const char* line;
        std::set<std::string> offered;
    } rows[] = {
        {"korvath-manifest ", {"create", "verify", "show", "keygen", "sign", "help"}},
        {"korvath-manifest s", {"show", "sign"}},
        {"korvath-manifest --", {"--help", "--version", "--quiet"}},
        {"korvath-manifest -q cr", {"create"}},
        {"korvath-manifest create --ex", {"--exclude", "--exclude-from"}},
        {"korvath-manifest --quiet create client --dr", {"--dry-run"}},
        {"korvath-manifest verify --", {"--manifest", "--key", "--signature", "--quiet", "--help"}},
        {"korvath-manifest create --piece-size ", {"64KiB", "256KiB", "1MiB", "4MiB", "16MiB"}},
        {"korvath-manifest create --piece-size 1", {"1MiB", "16MiB"}},
        // The client folder first: folders only; then files and folders.
        {"korvath-manifest create ", {"client"}},
        {"korvath-manifest verify client ", everything},
        {"korvath-manifest create client -o ", everything},
        {"korvath-manifest create client --exclude-from C", {"Current.txt"}},
        {"korvath-manifest sign Current.txt --key ", everything},
        {"korvath-manifest show ", everything},
        // A URL or a pattern is the publisher's own.
        {"korvath-manifest create client --base-url ", {}},
        {"korvath-manifest create client --exclude ", {}},
        {"korvath-manifest help s", {"show", "sign"}},
        {"korvath-manifest unknown ", {}},
    };
    // The sets must be equal, so a word too many fails as well as one missing, and an empty set
    // demands that nothing is offered.
    for (const auto& row : rows) {
        EXPECT_EQ(Offered(row.line, folder.Path()), row.offered) << row.line;
    }
}

TEST(ManifestCompletion, CompletionAndManualPageKnowEveryOptionOfEachCommand) {
    const CTempDir folder;
    std::ifstream page(kManualPage);
    std::ostringstream pageText;
    pageText << page.rdbuf();
    // The page writes each '-' as "\-".
    const std::string manual = std::regex_replace(pageText.str(), std::regex(R"(\\-)"), "-");
    std::set<std::string> named; // by any command's help: show names none
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        const ToolResult help = RunTool({command, "--help"});
        ASSERT_EQ(help.code, 0) << help.err;
        const std::set<std::string> options = OptionsIn(help.out);
        named.insert(options.begin(), options.end());
        // Long options are looked up among the words offered for "--", short ones among those
        // offered for "-", hence two runs of bash for each command.
        const std::set<std::string> longOffered =
            Offered(std::string("korvath-manifest ") + command + " --", folder.Path());
        const std::set<std::string> shortOffered =
            Offered(std::string("korvath-manifest ") + command + " -", folder.Path());
        for (const std::string& option : options) {
            const bool isLong = option.rfind("--", 0) == 0;
            // This checks one direction only: an option the help names must be offered, but an
            // offered word the help lacks passes.
            EXPECT_TRUE((isLong ? longOffered : shortOffered).count(option))
                << option << " is not completed";
            EXPECT_NE(manual.find(option), std::string::npos)
                << option << " is not in the manual page";
        }
        // ".B" is the manual page macro for bold text, so the command must appear in bold and not
        // merely somewhere in a sentence.
        EXPECT_NE(manual.find(".B " + std::string(command)), std::string::npos)
            << "the manual page has no entry for the command";
    }
    // Had OptionsIn() found nothing, the inner loop would have checked nothing and passed. These
    // two known options, one long and one short, rule that out.
    EXPECT_TRUE(named.count("--exclude-from") && named.count("-o")) << "the helps were not read";
    // The tool's own options.
    for (const char* option : {"--version", "--quiet", "--help"}) {
        EXPECT_TRUE(Offered("korvath-manifest --", folder.Path()).count(option)) << option;
        EXPECT_NE(manual.find(option), std::string::npos) << option;
    }
}

} // namespace
