/*
 * Chooses and runs the subcommand named on the command line. RunManifestTool holds the MD5 binding
 * for the whole run and turns standard exceptions into an error message and exit code. Inside it,
 * Dispatch peels off a leading -q, answers help and version requests, and looks other words up in
 * a table of function pointers. The context passed along carries the quiet flag and the output
 * streams, so a flag set here reaches the command.
 */
#include "manifest_tool.h"

#include "create_command.h"
#include "key_commands.h"
#include "md5.h"
#include "show_command.h"
#include "verify_command.h"

#include <exception>
#include <string_view>

const char kToolHelp[] = R"(Usage: korvath-manifest [-q] COMMAND [ARGUMENTS]
       korvath-manifest --version

The publisher's tool of the Korvath downloader: makes the manifest (the
download list) of a client folder, checks a folder against a manifest, shows
one, and signs one.

Commands:
  create CLIENT_FOLDER --base-url URL [--piece-size SIZE] [-o FILE]
         [--exclude PATTERN]... [--exclude-from FILE] [--dry-run]
                         write the manifest of a client folder
  verify CLIENT_FOLDER MANIFEST [--key PUBLIC_KEY]
                         list the pieces that are damaged or missing
  show MANIFEST          list the files, their sizes and piece counts
  keygen [-o PRIVATE_KEY] [--public PUBLIC_KEY]
                         make an Ed25519 key pair for signing
  sign MANIFEST --key PRIVATE_KEY [-o SIGNATURE]
                         write MANIFEST.sig, the manifest's signature

'korvath-manifest COMMAND --help' describes one command. A file named '-' is
standard input or output. -q (--quiet), before the command or among its
options, leaves out progress and closing lines: errors and warnings remain.

Exit codes: 0 done; 1 verify found damaged or missing pieces, or create found
no file to publish; 2 an error (a message on standard error says which file
and why).
)";

// KORVATH_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
const char kToolVersion[] = "korvath-manifest " KORVATH_VERSION "\n";

namespace {

using Command = int (*)(const std::vector<std::string>&, ToolContext&);

struct CommandEntry {
    std::string_view name;
    Command run;
};

// Words are matched exactly, case included. A new command needs a row here and, for users to find
// it, an entry in kToolHelp.
constexpr CommandEntry kCommands[] = {
    {"create", RunCreate}, {"verify", RunVerify}, {"show", RunShow},
    {"keygen", RunKeygen}, {"sign", RunSign},
};

// Holds the process's MD5 binding for the run.
class CMd5Binding {
public:
    // Remembers whether loading succeeded, so that the destructor releases only a binding that was
    // obtained. A failed load is not reported here.
    CMd5Binding() : bound(LoadMd5() == 0) {}
    ~CMd5Binding() {
        if (bound) {
            ReleaseMd5();
        }
    }
    // Not copyable, because a copy would release the same binding a second time.
    CMd5Binding(const CMd5Binding&) = delete;
    CMd5Binding& operator=(const CMd5Binding&) = delete;

private:
    bool bound;
};

int Dispatch(const std::vector<std::string>& args, ToolContext& context) {
    if (args.empty()) {
        // A missing command is an error, so the help goes to the error stream; help that was asked
        // for goes to the output stream with a success code.
        std::fputs(kToolHelp, context.err);
        return kExitError;
    }
    const std::string& word = args[0];
    // Drops the word and starts over: "-q show x" runs as "show x" with quiet set, and -q alone
    // ends in the help text and an error code.
    if (word == "-q" || word == "--quiet") {
        context.quiet = true;
        return Dispatch(std::vector<std::string>(args.begin() + 1, args.end()), context);
    }
    if (word == "--version") {
        std::fputs(kToolVersion, context.out);
        return kExitOk;
    }
    if (word == "--help" || word == "-h" || word == "help") {
        if (args.size() > 1) {
            // "help create" is "create --help".
            return Dispatch({args[1], "--help"}, context);
        }
        std::fputs(kToolHelp, context.out);
        return kExitOk;
    }
    for (const CommandEntry& command : kCommands) {
        if (command.name == word) {
            return command.run(std::vector<std::string>(args.begin() + 1, args.end()), context);
        }
    }
    return Fail(context, "unknown command '" + word + "' (see korvath-manifest --help)");
}

} // namespace

int RunManifestTool(const std::vector<std::string>& args, ToolContext& context) {
    // Declared outside the try block, so the binding outlasts the handlers as well as the command.
    CMd5Binding md5;
    // bad_alloc is caught first because it derives from std::exception, whose handler would
    // otherwise take it.
    try {
        return Dispatch(args, context);
    } catch (const std::bad_alloc&) {
        return Fail(context, "out of memory");
    } catch (const std::exception& error) {
        return Fail(context, error.what());
    }
}
