// Several pieces on their way at once against a scripted server: the order of
// the requests, faults in one piece while the others go on, a pause with
// every slot busy, and one piece at a time giving the old sequence exactly.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "range_handler.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kIdleSleep = 1000;

// One piece of a client in list order.
struct PieceRef {
    std::string path; // under /client, with slashes
    size_t first;
    size_t size;
};

std::vector<PieceRef> PiecesOf(const std::vector<TestFile>& files) {
    std::vector<PieceRef> pieces;
    for (const TestFile& file : files) {
        std::string path = "/client" + file.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        size_t first = 0;
        for (const std::string& piece : file.pieces) {
            pieces.push_back({path, first, piece.size()});
            first += piece.size();
        }
    }
    return pieces;
}

std::string Range(const PieceRef& piece) {
    return "bytes=" + std::to_string(piece.first) + "-" +
           std::to_string(piece.first + piece.size - 1);
}

// How one answer goes: the bytes to send, and what happens half-way.
struct Answer {
    std::string body;
    // Called after the first half is sent; false ends the answer there.
    std::function<bool(httplib::DataSink& sink)> halfWay;
};

// Serves the client files under /client and their manifest. Each request is
// logged with the piece's index in list order; the test's script decides
// each answer (the n-th request for that piece counts from 0).
class CScriptedClient {
public:
    using Script = std::function<Answer(size_t piece, int attempt, const std::string& bytes)>;

    CScriptedClient(CTestHttpServer& server, const std::vector<TestFile>& files, Script script)
        : state(std::make_shared<State>()) {
        state->pieces = PiecesOf(files);
        for (const TestFile& file : files) {
            std::string path = "/client" + file.name;
            std::replace(path.begin(), path.end(), '\\', '/');
            RangeHooks hooks;
            // The handler lives in the state: it must not hold the state too.
            hooks.answer = [state = state.get(), path, content = file.Content()](
                               uint64_t first, uint64_t last, httplib::Response& response) {
                size_t index = 0;
                while (index < state->pieces.size() &&
                       (state->pieces[index].path != path || state->pieces[index].first != first)) {
                    ++index;
                }
                int attempt = 0;
                {
                    std::lock_guard guard(state->lock);
                    attempt = state->attempts[index]++;
                    state->log.push_back(index);
                }
                auto answer = std::make_shared<Answer>(
                    state->script(index, attempt, content.substr(first, last - first + 1)));
                // Chunked, so that the server never cuts the answer to the range itself.
                response.status = 206;
                response.set_chunked_content_provider(
                    "application/octet-stream", [answer](size_t offset, httplib::DataSink& sink) {
                        const size_t half = answer->body.size() / 2;
                        if (offset == 0 && half > 0) {
                            return sink.write(answer->body.data(), half);
                        }
                        if (offset < answer->body.size()) {
                            if (answer->halfWay && !answer->halfWay(sink)) {
                                return false;
                            }
                            return sink.write(answer->body.data() + offset,
                                              answer->body.size() - offset);
                        }
                        sink.done();
                        return true;
                    });
                return true;
            };
            state->files[path] = RangeHandler(file.Content(), std::move(hooks));
        }
        state->script = std::move(script);
        server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), files));
        server.Server().Get("/client/.*", [state = state](const httplib::Request& request,
                                                          httplib::Response& response) {
            const auto file = state->files.find(request.path);
            if (file == state->files.end()) {
                response.status = 416;
                return;
            }
            file->second(request, response);
        });
    }

    // Piece indices in the order their requests arrived.
    std::vector<size_t> Log() const {
        std::lock_guard guard(state->lock);
        return state->log;
    }
    size_t Requests() const { return Log().size(); }

    const std::vector<PieceRef>& Pieces() const { return state->pieces; }

private:
    struct State {
        std::vector<PieceRef> pieces;
        std::map<std::string, httplib::Server::Handler> files; // by path
        Script script;
        mutable std::mutex lock;
        std::map<size_t, int> attempts;
        std::vector<size_t> log;
    };
    std::shared_ptr<State> state;
};

// Gates that hold answers half-way until the test opens them; an answer
// whose connection ends while it waits is counted. Shared with the handlers.
struct Gates {
    std::mutex lock;
    std::set<size_t> open;
    std::atomic<bool> allOpen{false};
    std::atomic<int> ended{0};

    void Open(size_t piece) {
        std::lock_guard guard(lock);
        open.insert(piece);
    }
    bool IsOpen(size_t piece) {
        std::lock_guard guard(lock);
        return allOpen || open.count(piece) > 0;
    }
    // Holds the answer for piece until its gate opens; false when the
    // connection or the server ended first.
    bool Hold(size_t piece, httplib::DataSink& sink, const CTestHttpServer& server) {
        while (!IsOpen(piece)) {
            if (server.Stopping()) {
                return false;
            }
            if (!sink.is_writable()) {
                ++ended;
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

class PiecesInFlightTest : public ::testing::Test {
protected:
    void StartJob(CFilesDownload& job) {
        job.Start(Utf8ToUtf16(save.string()), nullptr);
        job.Resume();
    }

    static uint64_t HalvesOf(const std::vector<PieceRef>& pieces, std::vector<size_t> indices) {
        uint64_t sum = 0;
        for (size_t index : indices) {
            sum += pieces[index].size / 2;
        }
        return sum;
    }

    // The job's options with the manifest CScriptedClient serves on server.
    static JobOptions Options(CJobClock& clock, const CTestHttpServer& server, unsigned connections,
                              CFileLayer* layer = nullptr) {
        JobOptions options = TestJobOptions(clock, server.Url("/manifest.txt"));
        options.connections = connections;
        options.longestRange = 1; // one piece per request
        options.fileLayer = layer;
        return options;
    }

    CTempDir temp;
    fs::path save = temp.Path() / "save";
};

// A: five pieces, B: three; four on their way at once.
const std::vector<TestFile> kTwoFiles = {
    {"\\data\\a.bin",
     {PatternBytes(3000, 1), PatternBytes(3000, 2), PatternBytes(3000, 3), PatternBytes(3000, 4),
      PatternBytes(1000, 5)}},
    {"\\data\\b.bin", {PatternBytes(2000, 6), PatternBytes(2000, 7), PatternBytes(500, 8)}},
};

TEST_F(PiecesInFlightTest, RequestsAreTheClosedRangesInListOrderWithFourOnTheirWay) {
    auto gates = std::make_shared<Gates>();
    CRecordingFileLayer layer;
    CRecordingClock clock;
    std::atomic<int64_t> bSizeAtItsFirstRequest{-1};
    const fs::path bLocal = ClientPath(save, kTwoFiles[1].name);
    // The server goes before what its handlers use; the job first of all.
    CTestHttpServer server;
    CFilesDownload job(Options(clock, server, 4, &layer));
    CScriptedClient client(
        server, kTwoFiles, [&, gates](size_t piece, int, const std::string& bytes) {
            if (piece == 5) {
                std::error_code error;
                const auto size = fs::file_size(bLocal, error);
                bSizeAtItsFirstRequest = error ? -2 : static_cast<int64_t>(size);
            }
            return Answer{bytes, [gates, piece, &server](httplib::DataSink& sink) {
                              return gates->Hold(piece, sink, server);
                          }};
        });
    const std::vector<PieceRef>& pieces = client.Pieces();
    StartJob(job);

    // The first four pieces are asked for at once, each half received.
    ASSERT_TRUE(WaitFor([&] { return client.Requests() == 4; }));
    std::vector<size_t> first = client.Log();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<size_t>{0, 1, 2, 3}));
    ASSERT_TRUE(WaitFor([&] { return job.GetProgress().doneBytes == HalvesOf(pieces, first); }, 3s))
        << job.GetProgress().doneBytes;
    EXPECT_FALSE(fs::exists(bLocal)) << "b.bin sized before its turn";

    // Each piece that is written frees a slot for the next piece in list
    // order, whichever piece it was; the files' pieces are written as they
    // are verified, and b.bin is sized before its first piece is asked for.
    const std::vector<std::pair<size_t, int>> releases = {{1, 4},  {0, 5},  {2, 6}, {3, 7},
                                                          {4, -1}, {6, -1}, {5, -1}};
    size_t expected = 4;
    for (const auto& [release, next] : releases) {
        SCOPED_TRACE("release " + std::to_string(release));
        gates->Open(release);
        if (next >= 0) {
            ++expected;
            ASSERT_TRUE(WaitFor([&] { return client.Requests() == expected; }));
            EXPECT_EQ(client.Log().back(), static_cast<size_t>(next));
        }
    }
    EXPECT_EQ(bSizeAtItsFirstRequest.load(), 4500);
    gates->Open(7);
    const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
    job.Shutdown();

    EXPECT_EQ(end.phase, JobPhase::Complete);
    EXPECT_EQ(end.doneBytes, 17500u);
    EXPECT_EQ(client.Requests(), pieces.size()) << "a piece was asked for twice";
    EXPECT_EQ(layer.pieceBytesWritten.load(), 17500u);
    for (const TestFile& file : kTwoFiles) {
        EXPECT_TRUE(ReadBytes(ClientPath(save, file.name)) == file.Content()) << file.name;
    }
    // Every request is one closed range of one piece, with the usual headers.
    std::set<std::string> ranges;
    for (const RecordedRequest& request : server.Requests()) {
        if (request.path.starts_with("/client/")) {
            EXPECT_EQ(request.HeaderCount("Range"), 1u);
            EXPECT_EQ(request.Header("User-Agent"), "FilesDownload");
            EXPECT_EQ(request.Header("Pragma"), "no-cache");
            EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
            ranges.insert(request.path + " " + request.Header("Range"));
        }
    }
    std::set<std::string> wanted;
    for (const PieceRef& piece : pieces) {
        wanted.insert(piece.path + " " + Range(piece));
    }
    EXPECT_EQ(ranges, wanted);
}

TEST_F(PiecesInFlightTest, PauseEndsEveryPieceInHandAndResumeAsksFromTheFirstUnwritten) {
    const std::vector<TestFile> files = {
        {"\\a.bin",
         {PatternBytes(4000, 11), PatternBytes(4000, 12), PatternBytes(4000, 13),
          PatternBytes(4000, 14), PatternBytes(4000, 15), PatternBytes(4000, 16)}}};
    auto gates = std::make_shared<Gates>();
    CTestHttpServer server;
    CRecordingClock clock;
    CFilesDownload job(Options(clock, server, 4));
    CScriptedClient client(
        server, files, [gates, &server](size_t piece, int, const std::string& bytes) {
            return Answer{bytes, [gates, piece, &server](httplib::DataSink& sink) {
                              return gates->Hold(piece, sink, server);
                          }};
        });
    const std::vector<PieceRef>& pieces = client.Pieces();
    StartJob(job);
    ASSERT_TRUE(WaitFor([&] { return client.Requests() == 4; }));
    gates->Open(1);
    ASSERT_TRUE(WaitFor([&] { return client.Requests() == 5; }));
    EXPECT_EQ(client.Log().back(), 4u);
    // Four pieces in hand, half of each received: all of them count.
    ASSERT_TRUE(WaitFor([&] {
        return job.GetProgress().doneBytes == 4000 + HalvesOf(pieces, {0, 2, 3, 4});
    }));

    const size_t mark = clock.Sleeps().size();
    job.Pause();
    ASSERT_TRUE(WaitFor([&] { return clock.SleptSince(mark, kIdleSleep); }));
    ASSERT_TRUE(WaitFor([&] { return gates->ended.load() == 4; })) << "a transfer went on";
    const ProgressSnapshot paused = job.GetProgress();
    EXPECT_EQ(paused.phase, JobPhase::Downloading);
    EXPECT_EQ(paused.doneBytes, 4000u);
    EXPECT_EQ(client.Requests(), 5u);

    // Again from the first piece not written, four at once, then the last.
    job.Resume();
    ASSERT_TRUE(WaitFor([&] { return client.Requests() == 9; }));
    const std::vector<size_t> log = client.Log();
    std::vector<size_t> again(log.begin() + 5, log.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<size_t>{0, 2, 3, 4}));
    gates->allOpen = true;
    const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
    job.Shutdown();
    EXPECT_EQ(end.phase, JobPhase::Complete);
    EXPECT_TRUE(ReadBytes(ClientPath(save, files[0].name)) == files[0].Content());
    ASSERT_EQ(client.Requests(), 10u);
    EXPECT_EQ(client.Log().back(), 5u);
}

struct PieceFaultRow {
    const char* fault;
    // The first answer for the faulty piece, made from its right bytes.
    std::function<Answer(const std::string& bytes, const CTestHttpServer& server)> answer;
    bool stalls; // the test moves the clock past the rate floor
};

TEST_F(PiecesInFlightTest, AFaultInOnePieceRefetchesOnlyThatPieceAndWritesNothingUnverified) {
    const TestFile file = {"\\game\\c.bin",
                           {PatternBytes(4000, 21), PatternBytes(4000, 22), PatternBytes(4000, 23),
                            PatternBytes(4000, 24), PatternBytes(4000, 25),
                            PatternBytes(4000, 26)}};
    const std::string content = file.Content();
    constexpr size_t kFaulty = 2;
    const std::vector<PieceFaultRow> rows = {
        {"one wrong byte",
         [](const std::string& bytes, const CTestHttpServer&) {
             std::string body = bytes;
             body[3333] = static_cast<char>(body[3333] ^ 1);
             return Answer{body, nullptr};
         },
         false},
        {"short body",
         [](const std::string& bytes, const CTestHttpServer&) {
             return Answer{bytes.substr(1), nullptr};
         },
         false},
        {"dropped connection",
         [](const std::string& bytes, const CTestHttpServer&) {
             return Answer{bytes, [](httplib::DataSink&) { return false; }};
         },
         false},
        {"stall",
         [](const std::string& bytes, const CTestHttpServer& server) {
             return Answer{bytes, [&server](httplib::DataSink& sink) {
                               while (!server.Stopping() && sink.is_writable()) {
                                   std::this_thread::sleep_for(1ms);
                               }
                               return false;
                           }};
         },
         true},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const PieceFaultRow& row = rows[i];
        SCOPED_TRACE(row.fault);
        save = temp.Path() / ("save" + std::to_string(i));
        CRecordingFileLayer layer;
        CRecordingClock clock;
        std::mutex ticksLock;
        std::vector<uint32_t> faultyAt; // job clock at each request for the faulty piece
        CTestHttpServer server;
        CFilesDownload job(Options(clock, server, 4, &layer));
        CScriptedClient client(
            server, {file}, [&](size_t piece, int attempt, const std::string& bytes) {
                if (piece != kFaulty) {
                    return Answer{bytes, nullptr};
                }
                {
                    std::lock_guard guard(ticksLock);
                    faultyAt.push_back(clock.tick.load());
                }
                return attempt == 0 ? row.answer(bytes, server) : Answer{bytes, nullptr};
            });
        StartJob(job);
        if (row.stalls) {
            // The others are written while the faulty piece hangs half-way.
            ASSERT_TRUE(WaitFor([&] { return job.GetProgress().doneBytes == 5 * 4000 + 2000; }));
            clock.Advance(60000);
        }
        const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
        job.Shutdown();

        EXPECT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(end.doneBytes, content.size());
        EXPECT_TRUE(ReadBytes(ClientPath(save, file.name)) == content);
        // Each piece written once: the faulty attempt never reached the file.
        EXPECT_EQ(layer.pieceBytesWritten.load(), content.size());
        std::map<size_t, int> asked;
        for (size_t piece : client.Log()) {
            ++asked[piece];
        }
        EXPECT_EQ(asked, (std::map<size_t, int>{{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 1}}));
        std::lock_guard guard(ticksLock);
        ASSERT_EQ(faultyAt.size(), 2u);
        EXPECT_GE(faultyAt[1] - faultyAt[0], row.stalls ? 60500u : 500u);
    }
}

TEST_F(PiecesInFlightTest, OneAtATimeGivesTheSequenceOfRequestsAndWaitsExactly) {
    CRecordingClock clock;
    std::mutex eventsLock;
    std::vector<std::string> events;
    clock.onSleep = [&](uint32_t milliseconds) {
        std::lock_guard guard(eventsLock);
        events.push_back("S " + std::to_string(milliseconds));
    };
    CTestHttpServer server;
    CFilesDownload job(Options(clock, server, 1));
    server.Server().set_keep_alive_max_count(100); // one connection for the whole run
    const std::vector<PieceRef> pieces = PiecesOf(kTwoFiles);
    CScriptedClient client(server, kTwoFiles,
                           [&](size_t piece, int attempt, const std::string& bytes) {
                               {
                                   std::lock_guard guard(eventsLock);
                                   events.push_back("R " + std::to_string(piece));
                               }
                               if (piece == 1 && attempt == 0) {
                                   std::string body = bytes;
                                   body[10] = static_cast<char>(body[10] ^ 1);
                                   return Answer{body, nullptr};
                               }
                               return Answer{bytes, nullptr};
                           });
    StartJob(job);
    const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
    job.Shutdown();
    EXPECT_EQ(end.phase, JobPhase::Complete);

    std::vector<std::string> run;
    {
        std::lock_guard guard(eventsLock);
        run = events;
    }
    // The idle worker's sleeps before the first request, and everything after
    // the last one (the worker idling, the owner's shutdown).
    run.erase(run.begin(), std::find(run.begin(), run.end(), "R 0"));
    run.erase(std::find(run.rbegin(), run.rend(), "R 7").base(), run.end());
    EXPECT_EQ(run, (std::vector<std::string>{"R 0", "R 1", "S 500", "R 1", "R 2", "R 3", "R 4",
                                             "R 5", "R 6", "R 7"}));
    // One request at a time: all of them on one keep-alive connection.
    std::set<int> ports;
    for (const RecordedRequest& request : server.Requests()) {
        ports.insert(request.remotePort);
    }
    EXPECT_EQ(ports.size(), 1u);
    for (const TestFile& file : kTwoFiles) {
        EXPECT_TRUE(ReadBytes(ClientPath(save, file.name)) == file.Content()) << file.name;
    }
}

} // namespace
