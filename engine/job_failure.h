#pragma once

#include <cstdint>
#include <string>

// What went wrong with a manifest, for its damaged-list cause.
enum class ListFault : uint32_t {
    None = 0,
    Empty,          // no bytes at all
    TooLong,        // over the size cap
    BadBaseUrl,     // the first line holds '#' or a '%' without two hex digits
    BadDigestLine,  // the text ends before the digest and its comma, or has no comma
    DigestMismatch, // the digest does not match the text it covers
    BadCountLine,   // the line after the digest is not ",COUNT"
    BadFileLine,    // a file line that does not read as NAME,COUNT,SIZE,DIGEST...
    UnsafeName,     // a file name that would leave the save folder or name no file
    FileTooLarge,   // a file's pieces add up to 4 GiB or more
    NoMemory,       // too little memory to read it
};

// The fault of a damaged manifest: its line (1 the base URL, 2 the digest and
// the count, 3 the first file; 0 the whole text) and what is wrong there.
struct ListDamage {
    uint32_t line = 0;
    ListFault fault = ListFault::None;
};

// The cause of a job's last failure.
enum class FailureKind : uint32_t {
    None = 0,
    NoConnection,      // curlCode: why the request got no answer
    HttpStatus,        // httpStatus: the server answered with an error
    InsecureRedirect,  // an https request was sent on to a plainer scheme
    ListDamaged,       // damage: the manifest does not read
    NameRefused,       // damage.line: a file name that would leave the save folder
    SignatureMissing,  // the signature file could not be had (httpStatus when it answered)
    SignatureWrong,    // the signature does not match the manifest and the key
    DiskFull,          // bytesMissing when known, else 0
    FolderNotWritable, // systemError: the save folder, or a file in it, refuses writing
    FileError,         // systemError: another error of the file system (0: none told)
    NoMemory,
    PieceMismatch, // a piece came with the wrong length or digest
};

// The last failure of a job and since when its attempts have failed. The job
// keeps it under its lock beside its figures.
struct JobFailure {
    FailureKind kind = FailureKind::None;
    int curlCode = 0;
    long httpStatus = 0;
    ListDamage damage;
    uint64_t bytesMissing = 0;
    int systemError = 0;
    // Job clock tick of the first attempt of the failing run; meaningful when
    // kind is not None.
    uint32_t failingSince = 0;
};

// A failure of kind with nothing more told.
JobFailure FailureOf(FailureKind kind);

// The cause of a request that failed with curl's curlCode (0: the transfer
// completed) after the last response's httpStatus (0: none came): the error
// status the server answered with (400 or more), a redirect to a plainer
// scheme, or no connection at all.
JobFailure RequestFailure(int curlCode, long httpStatus);

// The failure cause of a file operation's errno: a full disk or quota, a
// folder or file that refuses writing, a name the save folder refuses (a link
// that is not followed or leads outside), or another file error.
FailureKind FileFailureKind(int error);

// One line of stable English, no line end: "no connection to the server
// (curl 7: Couldn't connect to server)", "the server answered HTTP 404", ...
std::string DescribeFailure(const JobFailure& failure);
