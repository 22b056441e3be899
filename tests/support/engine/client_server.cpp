/*
 * Serves a manifest and the files it describes over HTTP, and spoils chosen replies on demand. A
 * request goes from the path map to its file's range handler and on to AnswerRange, which records
 * it and picks AnswerHonest or AnswerFault. Bodies are sent afterwards by content providers, which
 * find their record by its index. The lock guards the fault tables, run counts, records and cached
 * gzip bodies; files and offsets stay as the constructor left them and are read without it. Hooks
 * are called with the lock released.
 */
#include "client_server.h"

#include "range_handler.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The step in which bodies are sent and counted. It is also the size of the buffer in
// AnswerFault's stream, so no block passed there may be larger.
constexpr size_t kBlockBytes = 16 * 1024;
constexpr uint64_t kHugeLength = 1000000000000ull;
// 64 MiB of zeros. Deflate shrinks them about a thousandfold, so the reply stays small and grows
// only when the client unpacks it.
constexpr uint64_t kBombZeros = 64ull * 1024 * 1024;

// Turns "\data\a.bin" into "/data/a.bin". A name has to begin with a separator, because "/client"
// is put directly before it and the route expects a slash there.
std::string Slashed(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string ContentRange(uint64_t first, uint64_t last, const std::string& total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total;
}

// An error page of exactly length bytes, so that only its bytes can give it away.
std::string PaddedPage(const std::string& title, uint64_t length) {
    std::string page =
        "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>";
    // Pads with spaces, or cuts the markup off when length is smaller than the page.
    page.resize(length, ' ');
    return page;
}

std::string Gzip(const std::string& bytes) {
    z_stream stream{};
    // 15 is the largest window, and the added 16 asks for a gzip wrapper instead of the zlib one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("gzip: deflateInit2 failed");
    }
    // deflateBound gives the worst case, so a single call with Z_FINISH has room for everything;
    // the string is cut to total_out afterwards.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked only after deflateEnd, so that zlib's memory is released on the failing path too.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip: deflate failed");
    }
    return out;
}

} // namespace

CClientServer::CClientServer(std::vector<TestFile> clientFiles) : files(std::move(clientFiles)) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::vector<uint64_t> offsets;
        uint64_t offset = 0;
        for (const std::string& piece : files[i].pieces) {
            // Each piece starts where the one before it ended: pieces of 5, 3 and 4 bytes get the
            // offsets 0, 5 and 8.
            offsets.push_back(offset);
            offset += piece.size();
        }
        pieceOffsets.push_back(std::move(offsets));
        fileByPath["/client" + Slashed(files[i].name)] = i;
    }
    manifest = BuildManifest(server.Url("/client"), files);

    httplib::Server& http = server.Server();
    http.Get("/manifest.txt", [this](const httplib::Request&, httplib::Response& response) {
        AnswerManifest(response);
    });
    for (size_t i = 0; i < files.size(); ++i) {
        RangeHooks hooks;
        hooks.answer = [this, i](uint64_t first, uint64_t last, httplib::Response& response) {
            AnswerRange(i, first, last, response);
            return true;
        };
        // Handlers are added in the order of files, because the route below picks one by the index
        // that fileByPath gives. The lambdas hold that index by value, as i is gone when they run.
        rangeHandlers.push_back(RangeHandler(
            FileSize(i),
            [this, i](uint64_t first, uint64_t length) { return Slice(i, first, length); },
            std::move(hooks)));
    }
    // The pattern lets through every path below /client; the map then wants an exact name, and
    // anything else gets a 404.
    http.Get("/client/.*", [this](const httplib::Request& request, httplib::Response& response) {
        auto found = fileByPath.find(request.path);
        if (found == fileByPath.end()) {
            response.status = 404;
            return;
        }
        rangeHandlers[found->second](request, response);
    });
    // Two URLs that redirect to each other, for the loop.
    http.Get("/loop/a", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop/b");
    });
    http.Get("/loop/b", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop/a");
    });
}

CClientServer::~CClientServer() = default;

// Finds the piece that holds offset by binary search, then copies on across piece borders. With
// pieces of 5, 3 and 4 bytes, offset 6 and length 4 start in piece 1: two bytes come from it and
// two from piece 2. A range that runs past the end gives fewer bytes.
std::string CClientServer::Slice(size_t file, uint64_t offset, uint64_t length) const {
    std::string bytes;
    const std::vector<std::string>& pieces = files[file].pieces;
    const std::vector<uint64_t>& offsets = pieceOffsets[file];
    // upper_bound finds the first piece that begins after offset, so the one before it is wanted:
    // for offset 6 in 0, 5, 8 it points at 8, and index becomes 1.
    auto it = std::upper_bound(offsets.begin(), offsets.end(), offset);
    size_t index = it == offsets.begin() ? 0 : static_cast<size_t>(it - offsets.begin()) - 1;
    for (; index < pieces.size() && bytes.size() < length; ++index) {
        const std::string& piece = pieces[index];
        const uint64_t start = offset + bytes.size();
        // Passes over empty pieces, which hold nothing to copy. An offset past the end fits no
        // piece either, so the result is then empty.
        if (start < offsets[index] || start >= offsets[index] + piece.size()) {
            continue;
        }
        const uint64_t at = start - offsets[index];
        bytes.append(piece, at, std::min<uint64_t>(piece.size() - at, length - bytes.size()));
    }
    return bytes;
}

uint64_t CClientServer::FileSize(size_t file) const {
    const std::vector<uint64_t>& offsets = pieceOffsets[file];
    return offsets.empty() ? 0 : offsets.back() + files[file].pieces.back().size();
}

void CClientServer::SetFault(size_t file, uint64_t first, ReplyFault fault, int times) {
    if (fault == ReplyFault::Gzip) {
        // Compressing takes a while: not in the first attempt's time.
        auto piece = std::upper_bound(pieceOffsets[file].begin(), pieceOffsets[file].end(), first);
        const size_t index = static_cast<size_t>(piece - pieceOffsets[file].begin()) - 1;
        // Called for its effect on the cache: AnswerFault later asks with the same file and first
        // and finds the body ready. It takes the lock itself, so it must come before the guard
        // below.
        GzipBomb(file, first, files[file].pieces[index].size());
    }
    std::lock_guard guard(lock);
    faults[{file, first}] = fault;
    if (times >= 0) {
        // With times 2, the next two requests that begin at first get the fault and the third is
        // answered honestly.
        faultsLeft[{file, first}] = times;
    } else {
        // A count left by an earlier call would otherwise end a fault that is meant to last.
        faultsLeft.erase({file, first});
    }
}

void CClientServer::SetRun(int value) {
    std::lock_guard guard(lock);
    // Records keep the run they arrived in. A body still being sent from an earlier run no longer
    // matches this value, so it cannot add to the new counts.
    run = value;
    runBytes = 0;
    runPieces = 0;
}

std::vector<ServedRange> CClientServer::Served() const {
    std::lock_guard guard(lock);
    // A copy taken under the lock; requests still in progress go on changing the originals.
    return served;
}

int CClientServer::ManifestRequests() const {
    std::lock_guard guard(lock);
    return manifestRequests;
}

void CClientServer::AnswerManifest(httplib::Response& response) {
    {
        std::lock_guard guard(lock);
        ++manifestRequests;
    }
    response.status = 200;
    response.set_header("Content-Length", std::to_string(manifest.size()));
    // This form of provider is given no length, so httplib calls it with a growing offset until
    // done() is called or it returns false. That is why the Content-Length header is set by hand.
    response.set_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        // The manifest goes out in two writes with the hook between them, so it must not be empty:
        // size() - 1 would wrap round.
        const size_t allButLast = manifest.size() - 1;
        if (offset < allButLast) {
            return sink.write(manifest.data() + offset, allButLast - offset);
        }
        if (offset == allButLast) {
            if (onManifestLastByte) {
                onManifestLastByte();
            }
            return sink.write(manifest.data() + allButLast, 1);
        }
        sink.done();
        return true;
    });
}

void CClientServer::AnswerRange(size_t file, uint64_t first, uint64_t last,
                                httplib::Response& response) {
    const uint64_t size = FileSize(file);
    size_t record = 0;
    ReplyFault fault = ReplyFault::None;
    {
        // Looking up the fault, counting it down and adding the record happen under one lock, so
        // two requests at once cannot both use up the last faulty answer.
        std::lock_guard guard(lock);
        // Only a request that begins exactly at first matches; one that begins further inside the
        // same piece gets an honest answer.
        auto faulty = faults.find({file, first});
        if (faulty != faults.end()) {
            fault = faulty->second;
            const auto left = faultsLeft.find({file, first});
            if (left != faultsLeft.end() && --left->second <= 0) {
                faultsLeft.erase(left);
                faults.erase(faulty);
            }
        }
        // An index rather than a pointer, since push_back may move the records. They are never
        // removed, so it stays valid.
        record = served.size();
        served.push_back(
            {run, file, first, last, fault, 0, false, std::chrono::steady_clock::now()});
    }
    if (fault == ReplyFault::None) {
        // last is inclusive and may lie past the end: in a file of 100 bytes, a request for 90 to
        // 199 becomes 99 - 90 + 1 = 10 bytes.
        AnswerHonest(record, first, std::min(last, size - 1) - first + 1, response);
    } else {
        AnswerFault(record, fault, first, last, response);
    }
}

void CClientServer::AddSent(size_t record, uint64_t bytes) {
    std::lock_guard guard(lock);
    served[record].bytesSent += bytes;
}

void CClientServer::AnswerHonest(size_t record, uint64_t first, uint64_t length,
                                 httplib::Response& response) {
    size_t file = 0;
    {
        std::lock_guard guard(lock);
        file = served[record].file;
    }
    response.status = 206;
    response.set_header("Content-Length", std::to_string(length));
    response.set_header("Content-Range",
                        ContentRange(first, first + length - 1, std::to_string(FileSize(file))));
    // The provider runs after this function has returned and httplib may copy it, so the body is
    // shared rather than held by reference.
    auto body = std::make_shared<std::string>(Slice(file, first, length));
    response.set_content_provider("application/octet-stream",
                                  [this, record, body](size_t offset, httplib::DataSink& sink) {
                                      // Reached only after every block was written, so complete
                                      // stays false for a client that left early.
                                      if (offset >= body->size()) {
                                          int pieces = -1;
                                          {
                                              std::lock_guard guard(lock);
                                              served[record].complete = true;
                                              // A body that began before the last SetRun is marked
                                              // complete but not counted; pieces then stays -1 and
                                              // the hook is not called.
                                              if (served[record].run == run) {
                                                  pieces = ++runPieces;
                                              }
                                          }
                                          // Called without the lock, so that a hook may use
                                          // Served() or SetRun(); the mutex is not recursive and
                                          // would deadlock.
                                          if (pieces > 0 && onPieceSent) {
                                              onPieceSent(pieces);
                                          }
                                          sink.done();
                                          return true;
                                      }
                                      const size_t n = std::min(kBlockBytes, body->size() - offset);
                                      // The connection failed: returning false ends the reply, and
                                      // this block is not counted.
                                      if (!sink.write(body->data() + offset, n)) {
                                          return false;
                                      }
                                      uint64_t bytes = 0;
                                      {
                                          std::lock_guard guard(lock);
                                          served[record].bytesSent += n;
                                          if (served[record].run == run) {
                                              bytes = runBytes += n;
                                          }
                                      }
                                      if (bytes > 0 && onBodyBytes) {
                                          onBodyBytes(bytes);
                                      }
                                      return true;
                                  });
}

// Counts the bytes sent, but neither marks the record complete nor calls the hooks; those are kept
// for honest bodies.
void CClientServer::SendFixed(size_t record, httplib::Response& response, std::string bytes) {
    auto body = std::make_shared<std::string>(std::move(bytes));
    response.set_content_provider("application/octet-stream",
                                  [this, record, body](size_t offset, httplib::DataSink& sink) {
                                      if (offset >= body->size()) {
                                          sink.done();
                                          return true;
                                      }
                                      const size_t n = std::min(kBlockBytes, body->size() - offset);
                                      if (!sink.write(body->data() + offset, n)) {
                                          return false;
                                      }
                                      AddSent(record, n);
                                      return true;
                                  });
}

std::string CClientServer::FileUrlTarget(size_t file, uint64_t first, uint64_t length) {
    const std::filesystem::path path =
        temp.Path() / ("piece-" + std::to_string(file) + "-" + std::to_string(first) + ".bin");
    // Held over both the check and the writing, so that a second request cannot be sent to a
    // half-written file. Slice takes no lock, so calling it here is fine.
    std::lock_guard guard(lock);
    if (!std::filesystem::exists(path)) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its URL is handed out.
        std::ofstream(path, std::ios::binary) << Slice(file, first, length);
    }
    return "file://" + path.string();
}

// The cache goes by file and first alone: once a body is stored, a later call with another length
// gets the same one. References stay valid because map entries do not move and none is erased.
const std::string& CClientServer::GzipBomb(size_t file, uint64_t first, uint64_t length) {
    {
        std::lock_guard guard(lock);
        auto found = gzipBombs.find({file, first});
        if (found != gzipBombs.end()) {
            return found->second;
        }
    }
    // Compressed outside the lock: it takes a while, and other requests go on.
    std::string plain = Slice(file, first, length);
    // The unpacked data begins with the right bytes of the piece, and the zeros follow only after
    // them.
    plain.append(kBombZeros, '\0');
    std::string bomb = Gzip(plain);
    std::lock_guard guard(lock);
    // If two threads compressed the same piece, emplace keeps the first result and both get that
    // one.
    return gzipBombs.emplace(std::make_pair(file, first), std::move(bomb)).first->second;
}

void CClientServer::AnswerFault(size_t record, ReplyFault fault, uint64_t first, uint64_t last,
                                httplib::Response& response) {
    size_t file = 0;
    {
        std::lock_guard guard(lock);
        file = served[record].file;
    }
    const uint64_t size = FileSize(file);
    const std::string total = std::to_string(size);
    const uint64_t n = std::min(last, size - 1) - first + 1;
    // Describes a body of the given length, which need not be n: with first 200 and n 100, Extra
    // passes 116 and the header reads 200-315.
    auto answer206 = [&](uint64_t length) {
        response.status = 206;
        response.set_header("Content-Length", std::to_string(length));
        response.set_header("Content-Range", ContentRange(first, first + length - 1, total));
    };
    // Streams the piece's bytes and then its file's pattern again and again,
    // paced or not, until the client goes or the server stops.
    auto stream = [this, record, file, first, n](std::chrono::milliseconds pause, size_t block) {
        auto source = std::make_shared<std::string>(Slice(file, first, n));
        return [this, record, source, pause, block](size_t offset, httplib::DataSink& sink) {
            if (server.Stopping()) {
                return false;
            }
            char bytes[kBlockBytes];
            for (size_t i = 0; i < block; ++i) {
                // offset counts all bytes sent so far, so the piece repeats without a seam: with 5
                // bytes in source, offset 7 goes on at byte 2.
                bytes[i] = (*source)[(offset + i) % source->size()];
            }
            if (!sink.write(bytes, block)) {
                return false;
            }
            AddSent(record, block);
            // Sleeps in steps of 10 ms, so that a stopping server need not wait for the whole
            // pause.
            for (auto slept = 0ms; slept < pause && !server.Stopping(); slept += 10ms) {
                std::this_thread::sleep_for(10ms);
            }
            return true;
        };
    };

    switch (fault) {
    case ReplyFault::None:
        break;
    case ReplyFault::Shifted: {
        answer206(n);
        // The right number of bytes from one place further on, or one place back where the piece
        // ends the file: for 90 to 99 of 100 bytes, 90 + 10 < 100 fails and from is 89.
        const uint64_t from = first + n < size ? first + 1 : first - 1;
        SendFixed(record, response, Slice(file, from, n));
        return;
    }
    case ReplyFault::Extra: {
        answer206(n + 16);
        std::string body = Slice(file, first, n);
        body.append(16, 'x');
        SendFixed(record, response, std::move(body));
        return;
    }
    case ReplyFault::Short:
        // Headers and body agree on n - 1 bytes, so the reply is whole in itself and falls short
        // only of the range asked for.
        answer206(n - 1);
        SendFixed(record, response, Slice(file, first, n - 1));
        return;
    case ReplyFault::Flipped: {
        answer206(n);
        std::string body = Slice(file, first, n);
        // Changes a single bit in the middle; status, headers and length stay right, so only a
        // check of the content can tell.
        body[n / 2] = static_cast<char>(body[n / 2] ^ 0x01);
        SendFixed(record, response, std::move(body));
        return;
    }
    case ReplyFault::Html200:
        response.status = 200;
        response.set_header("Content-Length", std::to_string(n));
        SendFixed(record, response, PaddedPage("Korvath", n));
        return;
    case ReplyFault::Status416:
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + total);
        response.set_header("Content-Length", std::to_string(n));
        SendFixed(record, response, PaddedPage("416 Range Not Satisfiable", n));
        return;
    case ReplyFault::Status503:
        response.status = 503;
        response.set_header("Retry-After", "1");
        response.set_header("Content-Length", std::to_string(n));
        SendFixed(record, response, PaddedPage("503 Service Unavailable", n));
        return;
    case ReplyFault::RedirectLoop:
        response.set_redirect("/loop/a");
        return;
    case ReplyFault::RedirectToFile:
        response.set_redirect(FileUrlTarget(file, first, n));
        return;
    case ReplyFault::DroppedMidBody: {
        answer206(n);
        // The headers promise n bytes but only n / 2 are there to send.
        auto half = std::make_shared<std::string>(Slice(file, first, n / 2));
        response.set_content_provider("application/octet-stream",
                                      [this, record, half](size_t offset, httplib::DataSink& sink) {
                                          if (offset >= half->size()) {
                                              return false; // closes the connection mid-body
                                          }
                                          const size_t bytes =
                                              std::min(kBlockBytes, half->size() - offset);
                                          if (!sink.write(half->data() + offset, bytes)) {
                                              return false;
                                          }
                                          AddSent(record, bytes);
                                          return true;
                                      });
        return;
    }
    case ReplyFault::HeadersThenSilence:
        answer206(n);
        response.set_content_provider("application/octet-stream",
                                      [this](size_t, httplib::DataSink&) {
                                          // Watches only the server's stop flag, so its thread
                                          // stays taken even when the client has gone.
                                          while (!server.Stopping()) {
                                              std::this_thread::sleep_for(10ms);
                                          }
                                          return false;
                                      });
        return;
    case ReplyFault::TwoBytesPerSecond:
        answer206(n);
        // One byte and then a pause of 500 ms, which makes two bytes a second.
        response.set_content_provider("application/octet-stream", stream(500ms, 1));
        return;
    case ReplyFault::EndlessBody:
        // No length: the body ends only when the connection does.
        response.status = 206;
        response.set_content_provider("application/octet-stream", stream(0ms, kBlockBytes));
        return;
    case ReplyFault::HugeContentLength:
        response.status = 206;
        response.set_header("Content-Length", std::to_string(kHugeLength));
        // The range and the total are raised to match the claimed length, so the headers do not
        // contradict each other.
        response.set_header("Content-Range", ContentRange(first, first + kHugeLength - 1,
                                                          std::to_string(first + kHugeLength)));
        response.set_content_provider("application/octet-stream", stream(0ms, kBlockBytes));
        return;
    case ReplyFault::Gzip: {
        const std::string& bomb = GzipBomb(file, first, n);
        response.status = 206;
        response.set_header("Content-Encoding", "gzip");
        // Content-Length counts the compressed bytes, while Content-Range still speaks of the
        // plain piece.
        response.set_header("Content-Length", std::to_string(bomb.size()));
        response.set_header("Content-Range", ContentRange(first, first + n - 1, total));
        SendFixed(record, response, bomb);
        return;
    }
    }
    AnswerHonest(record, first, n, response);
}
