/*
 * Implements two subcommands: one makes an Ed25519 key pair as two PEM files, the other writes a
 * detached signature for a manifest. Both follow one path: parse the arguments, answer --help,
 * settle the file paths, do the cryptography in memory, and write only at the end, so that an
 * early failure leaves no output behind. Helpers report through a shared error string, which the
 * command prefixes with its own name before returning what Fail gives. Signing also runs the
 * manifest parser and the signature verifier over its own input and result.
 */
#include "key_commands.h"
#include "path_text.h"

#include "atomic_file.h"
#include "client_scan.h"
#include "manifest.h"
#include "manifest_signature.h"
#include "publisher_keys.h"
#include "small_file.h"
#include "tool_arguments.h"

#include <filesystem>

namespace fs = std::filesystem;

const char kKeygenHelp[] = R"(Usage: korvath-manifest keygen [-o PRIVATE_KEY] [--public PUBLIC_KEY]

Makes an Ed25519 key pair for signing manifests, as two PEM files.

  -o, --output PRIVATE_KEY  the private key; default publisher.pem, readable
                            by its owner only. Keep it secret, and off the
                            web server.
  --public PUBLIC_KEY       its public key; default PRIVATE_KEY with .pem
                            replaced by .pub.pem. This one goes to the
                            downloader (KORVATH_MANIFEST_KEY).

Existing files are never replaced, and neither key goes to standard output.

Exit codes: 0 written; 2 an error (nothing written).
)";

const char kSignHelp[] =
    R"(Usage: korvath-manifest sign MANIFEST --key PRIVATE_KEY [-o SIGNATURE] [-q]

Signs the exact bytes of MANIFEST ('-': standard input) with the Ed25519
private key (made by keygen) and writes the detached signature to SIGNATURE
('-': standard output), default MANIFEST.sig or, for a manifest from
standard input, standard output: the 64 signature bytes in base64, 88
characters, and a line feed. Serve it beside the manifest: a downloader
with the publisher's key fetches the manifest URL followed by ".sig" and
accepts the manifest only when the signature verifies. MANIFEST must be one
the downloader accepts; sign it again after every change.

Exit codes: 0 written; 2 an error (nothing written).
)";

namespace {

// The owner may read and write, nobody else has access; used for the private key alone.
constexpr unsigned kPrivateKeyMode = 0600;
// Everyone may read: the public key and the signature are both meant to be handed out.
constexpr unsigned kPublicMode = 0644;
// Upper bound for the private key file that RunSign reads into memory.
constexpr size_t kKeyFileMaxBytes = 64 * 1024;

// Derives the default public key path from the UTF-8 text: keys/a.pem becomes keys/a.pub.pem,
// while a name without the ending, such as mykey, becomes mykey.pub.pem. The match is
// case-sensitive.
fs::path PublicKeyPath(const fs::path& privateKey) {
    std::string text = PathText(privateKey);
    const std::string suffix = ".pem";
    // Strictly longer than the suffix, so a path that is just .pem keeps its text and becomes
    // .pem.pub.pem. The size test must come first, or the subtraction would wrap around for
    // shorter names.
    if (text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.resize(text.size() - suffix.size());
    }
    return PathFromText(text + ".pub.pem");
}

} // namespace

// Both target paths are settled and checked before any key is made, so a refusal touches no file.
int RunKeygen(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(args, {{"--output", "-o"}, {"--public"}}, error)) {
        return Fail(context, "keygen: " + error + " (see korvath-manifest keygen --help)");
    }
    if (arguments.help) {
        std::fputs(kKeygenHelp, context.out);
        return kExitOk;
    }
    // Or-ed, not assigned: a -q before the command has already set context.quiet and must survive
    // when this command's own options lack it.
    context.quiet = context.quiet || arguments.quiet;
    if (!arguments.positional.empty()) {
        return Fail(context, "keygen: takes no file names but through -o and --public");
    }
    const fs::path privatePath =
        PathFromText(arguments.Value("--output").value_or("publisher.pem"));
    // The default follows the chosen private path, so -o site.pem alone gives site.pub.pem beside
    // it.
    const fs::path publicPath =
        PathFromText(arguments.Value("--public").value_or(PathText(PublicKeyPath(privatePath))));
    if (PathText(privatePath) == "-" || PathText(publicPath) == "-") {
        return Fail(context, "keygen: writes its two keys to files only; name them with -o and "
                             "--public");
    }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and is refused. With the error code argument a failed lookup does not throw; it
    // counts as not existing and is left for the write to run into.
    std::error_code status;
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(fs::symlink_status(path, status))) {
            return Fail(context, "keygen: " + DisplayPath(PathText(path)) +
                                     " already exists; keys are never replaced");
        }
    }
    PublisherKeyPair pair;
    if (!MakePublisherKeyPair(pair, error)) {
        return Fail(context, "keygen: " + error);
    }
    if (!WriteFileAtomically(privatePath, pair.privatePem, kPrivateKeyMode, false, error)) {
        return Fail(context, "keygen: " + DisplayPath(PathText(privatePath)) + ": " + error);
    }
    if (!WriteFileAtomically(publicPath, pair.publicPem, kPublicMode, false, error)) {
        // The overload with an error code does not throw, so a failed removal cannot displace the
        // message about the public key.
        fs::remove(privatePath, status); // made just now: no half pair stays
        return Fail(context, "keygen: " + DisplayPath(PathText(publicPath)) + ": " + error);
    }
    Note(context, "wrote the private key " + DisplayPath(PathText(privatePath)) +
                      " (keep it secret) and the public key " + DisplayPath(PathText(publicPath)) +
                      " (for KORVATH_MANIFEST_KEY)");
    return kExitOk;
}

// The manifest must parse, the key must load and the fresh signature must verify before the
// destination is touched.
int RunSign(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(args, {{"--key"}, {"--output", "-o"}}, error)) {
        return Fail(context, "sign: " + error + " (see korvath-manifest sign --help)");
    }
    if (arguments.help) {
        std::fputs(kSignHelp, context.out);
        return kExitOk;
    }
    context.quiet = context.quiet || arguments.quiet;
    if (arguments.positional.size() != 1) {
        return Fail(context, "sign: give one MANIFEST (see korvath-manifest sign --help)");
    }
    const std::optional<std::string> keyPath = arguments.Value("--key");
    if (!keyPath) {
        return Fail(context, "sign: --key PRIVATE_KEY is required (see korvath-manifest sign "
                             "--help)");
    }
    const std::string manifestPath = arguments.positional[0];
    const std::string manifestName = DisplayPath(InputName(manifestPath));
    // Without -o, list.txt gives list.txt.sig, and a manifest from standard input sends its
    // signature to standard output. An explicit "-o -" does the same for a named manifest.
    const fs::path signaturePath = PathFromText(
        arguments.Value("--output").value_or(manifestPath == "-" ? "-" : manifestPath + ".sig"));
    const bool toOutput = PathText(signaturePath) == "-";
    const std::string signatureName =
        toOutput ? "standard output" : DisplayPath(PathText(signaturePath));

    std::string manifest;
    if (!ReadSmallInput(manifestPath, context.in, kManifestMaxBytes, manifest, error)) {
        return Fail(context, "sign: " + manifestName + ": " + error);
    }
    // The parser gets a copy that ends in a zero byte. The zero must stay out of manifest itself,
    // since the signature covers exactly the bytes read.
    std::vector<char> terminated(manifest.begin(), manifest.end());
    terminated.push_back('\0');
    // Filled by the parser but not used further; only its verdict matters here, with 0 meaning
    // accepted.
    std::u16string baseUrl;
    std::vector<FileRecord> files;
    if (ParseManifest(terminated, baseUrl, files) != 0) {
        return Fail(context, "sign: " + manifestName +
                                 ": the downloader rejects it (its digest or its syntax is "
                                 "wrong); nothing was signed");
    }
    std::string privatePem;
    if (!ReadSmallFile(PathFromText(*keyPath), kKeyFileMaxBytes, privatePem, error)) {
        return Fail(context, "sign: " + DisplayPath(*keyPath) + ": " + error);
    }
    // publicPem is filled in by the signing call, so the check below needs no public key file.
    ManifestSignature signature;
    std::string publicPem;
    if (!SignWithPublisherKey(privatePem, manifest, signature, publicPem, error)) {
        return Fail(context, "sign: " + DisplayPath(*keyPath) + ": " + error);
    }
    // The encoded text, not the raw signature, is what gets verified and then written, so an
    // encoding mistake would also stop the run before any output.
    const std::string signatureFile = EncodeSignature(signature);
    // What the downloader will do with it, before it is published.
    if (VerifyManifestSignature(publicPem, manifest, signatureFile) != 0) {
        return Fail(context, "sign: the signature does not verify; nothing was written");
    }
    // Both routes put their reason in error, so one failure message below serves either.
    const bool written =
        toOutput ? WriteToStream(context.out, signatureFile, error)
                 : WriteFileAtomically(signaturePath, signatureFile, kPublicMode, true, error);
    if (!written) {
        return Fail(context, "sign: " + signatureName + ": " + error);
    }
    Note(context, "wrote " + signatureName + ": the signature of " + manifestName + " (" +
                      std::to_string(manifest.size()) + " bytes)");
    return kExitOk;
}
