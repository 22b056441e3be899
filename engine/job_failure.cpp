/*
 * Sorts curl codes, HTTP statuses and errno values into failure kinds and turns a JobFailure into
 * a line of English. RequestFailure and FileFailureKind choose the kind, FailureOf serves callers
 * that already know it, and DescribeFailure reads back just the fields that belong to that kind. A
 * new FailureKind or ListFault needs its own case here, or its text becomes the unknown one after
 * the switch.
 */
#include "job_failure.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

namespace {

const char* ListFaultText(ListFault fault) {
    switch (fault) {
    case ListFault::None:
        break;
    case ListFault::Empty:
        return "it is empty";
    case ListFault::TooLong:
        return "it is too long";
    case ListFault::BadBaseUrl:
        return "the base URL holds '#' or a '%' without two hex digits";
    case ListFault::BadDigestLine:
        return "its digest line is malformed";
    case ListFault::DigestMismatch:
        return "its digest does not match";
    case ListFault::BadCountLine:
        return "the file count is malformed";
    case ListFault::BadFileLine:
        return "the file line is malformed";
    case ListFault::UnsafeName:
        return "a file name would leave the save folder";
    case ListFault::FileTooLarge:
        return "a file is 4 GiB or larger";
    case ListFault::NoMemory:
        return "out of memory while reading it";
    }
    // Reached by None and by a value outside the enumeration; with no default label, compilers can
    // warn of an enumerator that has no case.
    return "unknown fault";
}

std::string WithLine(const char* what, const ListDamage& damage) {
    std::string text = what;
    if (damage.line > 0) {
        text += " at line " + std::to_string(damage.line);
    }
    return text;
}

std::string SystemErrorText(int error) {
    // With no errno told, the caller's sentence ends without a bracket instead of quoting
    // strerror(0).
    if (error == 0) {
        return {};
    }
    return " (errno " + std::to_string(error) + ": " + std::strerror(error) + ")";
}

} // namespace

JobFailure FailureOf(FailureKind kind) {
    JobFailure failure;
    failure.kind = kind;
    return failure;
}

JobFailure RequestFailure(int curlCode, long httpStatus) {
    JobFailure cause;
    // An error status wins over curl's code, since the server did answer: (0, 404) gives
    // HttpStatus. (7, 0) falls to NoConnection with code 7, as does a transfer that broke off
    // after a 200, whose status is not kept.
    if (httpStatus >= 400) {
        cause.kind = FailureKind::HttpStatus;
        cause.httpStatus = httpStatus;
    } else if (curlCode == CURLE_UNSUPPORTED_PROTOCOL && httpStatus >= 300 && httpStatus < 400) {
        // curl reports an unsupported protocol when a redirect names a scheme the request may not
        // use; the last status is then still the 3xx. Without one, the same code counts as
        // NoConnection.
        cause.kind = FailureKind::InsecureRedirect;
        cause.httpStatus = httpStatus;
    } else {
        cause.kind = FailureKind::NoConnection;
        cause.curlCode = curlCode;
    }
    return cause;
}

FailureKind FileFailureKind(int error) {
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT // no disk quotas in the Windows C library
    case EDQUOT:
#endif
        return FailureKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return FailureKind::FolderNotWritable;
    case ELOOP:
    case EXDEV:
        return FailureKind::NameRefused;
    default:
        return FailureKind::FileError;
    }
}

std::string DescribeFailure(const JobFailure& failure) {
    switch (failure.kind) {
    case FailureKind::None:
        return "no failure";
    case FailureKind::NoConnection:
        return "no connection to the server (curl " + std::to_string(failure.curlCode) + ": " +
               curl_easy_strerror(static_cast<CURLcode>(failure.curlCode)) + ")";
    case FailureKind::HttpStatus:
        return "the server answered HTTP " + std::to_string(failure.httpStatus);
    case FailureKind::InsecureRedirect:
        return "an https request was redirected to plain http";
    case FailureKind::ListDamaged:
        return WithLine("the list is damaged", failure.damage) + ": " +
               ListFaultText(failure.damage.fault);
    case FailureKind::NameRefused:
        // With a line, the name came from the manifest; without one, the errno of a file operation
        // is added when there is one.
        if (failure.damage.line > 0) {
            return WithLine("a file name is refused", failure.damage);
        }
        return "a file name is refused: it leads outside the save folder or through a link "
               "that is not followed" +
               SystemErrorText(failure.systemError);
    case FailureKind::SignatureMissing:
        if (failure.httpStatus != 0) {
            return "the list's signature is missing (HTTP " + std::to_string(failure.httpStatus) +
                   ")";
        }
        return "the list's signature is missing";
    case FailureKind::SignatureWrong:
        return "the list's signature is wrong";
    case FailureKind::DiskFull:
        // The byte count, when known, takes the place of the errno text.
        if (failure.bytesMissing > 0) {
            return "the disk is full: " + std::to_string(failure.bytesMissing) +
                   " more bytes are needed";
        }
        return "the disk is full" + SystemErrorText(failure.systemError);
    case FailureKind::FolderNotWritable:
        return "the save folder cannot be written" + SystemErrorText(failure.systemError);
    case FailureKind::FileError:
        return "a file error" + SystemErrorText(failure.systemError);
    case FailureKind::NoMemory:
        return "out of memory";
    case FailureKind::PieceMismatch:
        return "a piece from the server does not match its length or digest";
    }
    return "unknown failure";
}
