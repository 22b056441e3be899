/*
 * Kills run_job at random moments, restarts it on the same folder and checks what each run left on
 * disk and fetched again. Run writes a damaged local copy, then for each run publishes a kill
 * trigger, starts the process and lets the server's callbacks and a polling thread fire it. After
 * the process has ended it compares the disk with the bytes before the run and with the wanted
 * bytes, and the server's list with what earlier runs were sent. The disk state one run leaves is
 * the starting state of the next, until a run without a kill exits with 0 or the run limit is
 * reached.
 */
#include "kill_sweep.h"

#include "client_server.h"
#include "file_bytes.h"
#include "job_process.h"
#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The state of a file before the first run. Damaged and Zeros keep the right size, so their size
// alone does not show that they need fetching.
enum class LocalState { Intact, Damaged, Missing, Shorter, Longer, Zeros };

// The client: a local copy in every state the check and the download meet.
struct SweepFile {
    const char* name;
    int pieces; // times the scale
    LocalState state;
    bool oddLast; // the last piece is shorter than the others
    bool readOnly;
};

// WriteLocalCopy looks up rows by the index of the file MakeClient built, so both must keep this
// order. At scale 1 these rows make 125 pieces.
const SweepFile kSweepFiles[] = {
    {"\\Binaries\\Game.exe", 12, LocalState::Intact, false, false},
    {"\\Binaries\\Engine.dll", 10, LocalState::Damaged, false, false},
    {"\\Data\\Maps\\map01.pak", 24, LocalState::Missing, false, false},
    {"\\Data\\Maps\\map02.pak", 16, LocalState::Shorter, true, false},
    {"\\Data\\Config.ini", 3, LocalState::Longer, true, true},
    {"\\Data\\Sound\\voice.pak", 20, LocalState::Zeros, false, false},
    {"\\Data\\Textures\\tex.pak", 40, LocalState::Missing, true, false},
};

std::string Pattern(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // Spends one generator word on four bytes, lowest byte first; when size is no multiple of 4,
    // the last word is used in part.
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = generator();
        for (size_t k = 0; k < 4 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
        }
    }
    return bytes;
}

fs::path LocalPath(const fs::path& save, const std::string& name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Joined as strings because the name starts with a slash: the path operator / would take it as
    // absolute and drop save.
    return fs::path(save.string() + relative);
}

std::vector<TestFile> MakeClient(const KillSweepOptions& options) {
    std::vector<TestFile> files;
    uint32_t fileIndex = 0;
    for (const SweepFile& layout : kSweepFiles) {
        TestFile file{layout.name, {}};
        const int count = layout.pieces * options.scale;
        for (int i = 0; i < count; ++i) {
            uint32_t size = options.pieceBytes;
            if (layout.oddLast && i == count - 1) {
                // With pieces of 65536 bytes the last one has 32768 + 123 = 32891, a length that
                // is not a multiple of 4.
                size = options.pieceBytes / 2 + 123;
            }
            // Each piece gets its own seed as long as no file has more than 1000 pieces: with seed
            // 1, piece 5 of file 2 uses 7919 + 2000 + 5 = 9924. Distinct contents let a piece
            // written at the wrong place show up.
            file.pieces.push_back(
                Pattern(size, options.seed * 7919u + fileIndex * 1000u + static_cast<uint32_t>(i)));
        }
        files.push_back(std::move(file));
        ++fileIndex;
    }
    // A one-piece file smaller than any piece.
    files.push_back({"\\Readme.txt", {Pattern(700, options.seed * 7919u + 99999u)}});
    return files;
}

void WriteLocalCopy(const fs::path& save, const std::vector<TestFile>& files) {
    const size_t described = std::size(kSweepFiles);
    for (size_t i = 0; i < files.size(); ++i) {
        // The small file added after the table has no row and starts out missing.
        const LocalState state = i < described ? kSweepFiles[i].state : LocalState::Missing;
        const std::string content = files[i].Content();
        const fs::path path = LocalPath(save, files[i].name);
        switch (state) {
        case LocalState::Missing:
            break;
        case LocalState::Intact:
            WriteBytes(path, content);
            break;
        case LocalState::Damaged: {
            std::string bytes = content;
            uint64_t offset = 0;
            for (size_t p = 0; p < files[i].pieces.size(); ++p) {
                // Damages pieces 1, 4, 7 and so on, a third of the way in. Flipping one bit is
                // sure to change the byte, and the pieces between stay intact, so they must not be
                // fetched.
                if (p % 3 == 1) {
                    const uint64_t at = offset + files[i].pieces[p].size() / 3;
                    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
                }
                offset += files[i].pieces[p].size();
            }
            WriteBytes(path, bytes);
            break;
        }
        case LocalState::Shorter:
            // With 65536-byte pieces at scale 1 the file has 1015931 bytes and is cut to 406372:
            // six whole pieces and a part of the seventh, so the cut also tests a partial piece.
            WriteBytes(path, content.substr(0, content.size() * 2 / 5));
            break;
        case LocalState::Longer:
            WriteBytes(path, content + Pattern(3000, 4242));
            break;
        case LocalState::Zeros:
            WriteBytes(path, std::string(content.size(), '\0'));
            break;
        }
        // Done after the writing, since a file without write permission could not be opened for it
        // by an ordinary user.
        if (i < described && kSweepFiles[i].readOnly && fs::exists(path)) {
            chmod(path.c_str(), 0444);
        }
    }
}

// Every file's bytes as they lie on disk; a missing file reads as empty.
std::vector<std::string> ReadClient(const fs::path& save, const std::vector<TestFile>& files) {
    std::vector<std::string> disk;
    for (const TestFile& file : files) {
        disk.push_back(ReadBytes(LocalPath(save, file.name)));
    }
    return disk;
}

// A piece's bytes on disk. Bytes past the file's end read as zeros: that is
// what they become when the file is given its size, before any piece.
std::string PieceOnDisk(const std::string& disk, uint64_t first, uint64_t length) {
    std::string bytes;
    if (first < disk.size()) {
        bytes = disk.substr(first, length);
    }
    // substr stops at the end of the file. With 100 bytes on disk, a piece at 90 of length 20
    // gives ten real bytes and ten zeros.
    bytes.resize(length, '\0');
    return bytes;
}

// The bytes the check of a run reads: each present file up to its target size.
uint64_t CheckBytes(const std::vector<std::string>& disk, const std::vector<uint64_t>& sizes) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The extra tail of a longer file does not count, a shorter file counts for what it has
        // and a missing one for 0.
        bytes += std::min<uint64_t>(disk[i].size(), sizes[i]);
    }
    return bytes;
}

// One run's kill: armed before the run starts, fired at most once from the
// server's threads or the poller, disarmed before the process goes.
class CKillTrigger {
public:
    // Until this call process is null and Fire returns without setting fired, so an event that
    // comes too early does not use up the kill.
    void Arm(CJobProcess* target, CClientServer* client, int runNumber) {
        std::lock_guard guard(lock);
        process = target;
        server = client;
        run = runNumber;
    }
    // Waits for a Fire in progress, because Fire holds the lock through its Kill; after this no
    // late callback can reach the process through the trigger.
    void Disarm() {
        std::lock_guard guard(lock);
        process = nullptr;
    }
    void Fire() {
        std::lock_guard guard(lock);
        if (!process || fired) {
            return;
        }
        // Set even if the process turns out to have ended already, so Fired alone does not prove
        // that the kill landed. The requests are counted before the signal, to tell a kill in the
        // check from one in the download.
        fired = true;
        for (const ServedRange& range : server->Served()) {
            requestsBeforeKill += range.run == run ? 1 : 0;
        }
        process->Kill();
    }
    // The bytes the process has read before it has its whole manifest: the
    // check cannot have begun yet.
    void TakeBase() {
        std::lock_guard guard(lock);
        // Keeps the first reading that succeeds. If BytesRead gives none, a later call may still
        // set the base.
        if (process && !base) {
            base = process->BytesRead();
        }
    }
    std::optional<uint64_t> Base() {
        std::lock_guard guard(lock);
        return base;
    }
    bool Fired() {
        std::lock_guard guard(lock);
        return fired;
    }
    int RequestsBeforeKill() {
        std::lock_guard guard(lock);
        return requestsBeforeKill;
    }

    // These fields are filled in before the trigger is published to other threads and then stay as
    // they are, so they need no lock. deadline is the exception: a server thread sets it while the
    // poller reads it, hence the atomic.
    KillMoment moment = KillMoment::None;
    uint64_t threshold = 0; // Check: bytes read; Transfer: body bytes sent
    int pieceNumber = 0;    // AfterPiece: the body of the run after which to kill
    std::chrono::microseconds delay{0};
    std::atomic<int64_t> deadline{0}; // steady-clock nanoseconds, 0 while none

private:
    std::mutex lock;
    CJobProcess* process = nullptr;
    CClientServer* server = nullptr;
    int run = 0;
    std::optional<uint64_t> base;
    bool fired = false;
    int requestsBeforeKill = 0;
};

} // namespace

uint64_t KillSweepFigures::MaxRefetchedBytes() const {
    return refetchedBytes.empty() ? 0
                                  : *std::max_element(refetchedBytes.begin(), refetchedBytes.end());
}

uint64_t KillSweepFigures::MedianRefetchedBytes() const {
    if (refetchedBytes.empty()) {
        return 0;
    }
    std::vector<uint64_t> sorted = refetchedBytes;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30.
    return sorted[sorted.size() / 2];
}

int KillSweepFigures::MaxRefetchedPieces() const {
    return refetchedPieces.empty()
               ? 0
               : *std::max_element(refetchedPieces.begin(), refetchedPieces.end());
}

int PiecesInHand() {
    // A kill loses at most the piece each transfer is receiving.
    const unsigned fixed = ConnectionsSetting();
    // A setting of 0 fixes no number of connections, so the most that the adaptive mode may open
    // is the bound.
    return static_cast<int>(fixed > 0 ? fixed : kMostAdaptiveConnections);
}

const char* KillMomentName(KillMoment moment) {
    switch (moment) {
    case KillMoment::Check:
        return "check";
    case KillMoment::Transfer:
        return "transfer";
    case KillMoment::AfterPiece:
        return "after a piece";
    case KillMoment::None:
        break;
    }
    return "none";
}

CKillSweep::CKillSweep(KillSweepOptions sweepOptions) : options(std::move(sweepOptions)) {}

KillSweepFigures CKillSweep::Run() {
    KillSweepFigures figures;
    const Clock::time_point began = Clock::now();
    const fs::path save = options.folder / "save";
    fs::create_directories(save);

    const std::vector<TestFile> files = MakeClient(options);
    WriteLocalCopy(save, files);
    // Ascending within each file, as the binary search over the served ranges needs. Pieces of
    // 100, 100 and 50 bytes give the offsets 0, 100, 200 and the size 250.
    std::vector<std::vector<uint64_t>> firsts; // each piece's first byte, per file
    std::vector<uint64_t> sizes;
    for (const TestFile& file : files) {
        std::vector<uint64_t> offsets;
        uint64_t offset = 0;
        for (const std::string& piece : file.pieces) {
            offsets.push_back(offset);
            offset += piece.size();
        }
        firsts.push_back(std::move(offsets));
        sizes.push_back(offset);
        figures.clientBytes += offset;
        figures.pieces += static_cast<int>(file.pieces.size());
    }

    CClientServer server(files);
    std::shared_ptr<CKillTrigger> trigger;
    std::mutex triggerLock;
    // Returns a copy of the shared pointer, so a callback on a server thread keeps its trigger
    // alive even if the run ends and resets trigger meanwhile.
    auto current = [&] {
        std::lock_guard guard(triggerLock);
        return trigger;
    };
    server.onManifestLastByte = [&] {
        auto t = current();
        if (t && t->moment == KillMoment::Check) {
            t->TakeBase();
        }
    };
    server.onBodyBytes = [&](uint64_t runBytes) {
        auto t = current();
        // Tested with >= because bytes arrive in blocks that may step over the threshold; further
        // calls after the first hit do nothing, as Fire acts once.
        if (t && t->moment == KillMoment::Transfer && runBytes >= t->threshold) {
            t->Fire();
        }
    };
    server.onPieceSent = [&](int runPieces) {
        auto t = current();
        if (t && t->moment == KillMoment::AfterPiece && runPieces == t->pieceNumber) {
            // Sets a time for the poller instead of sleeping here, so the delay does not hold up
            // the server's own thread.
            t->deadline = (Clock::now() + t->delay).time_since_epoch().count();
        }
    };

    std::mt19937 moments(options.seed);
    std::set<std::pair<size_t, uint64_t>> sentBefore; // pieces with bytes sent in earlier runs
    // What the coming run will find on disk. Damage and needless fetching are judged against it,
    // not against the first local copy.
    std::vector<std::string> start = ReadClient(save, files);
    const auto piecesMissing = [&](const std::vector<std::string>& disk) {
        int missing = 0;
        for (size_t f = 0; f < files.size(); ++f) {
            for (size_t p = 0; p < files[f].pieces.size(); ++p) {
                const std::string& piece = files[f].pieces[p];
                missing += PieceOnDisk(disk[f], firsts[f][p], piece.size()) != piece;
            }
        }
        return missing;
    };
    figures.piecesToFetch = piecesMissing(start);

    // A kill that does not land (the run ended first) is aimed again, up to
    // three times as many runs as kills; once nothing is left to fetch, only
    // the check can be killed.
    const int aimLimit = options.kills * 3;
    const int restartLimit = 10;
    for (int run = 1; run <= aimLimit + restartLimit; ++run) {
        KillSweepRun record;
        auto armed = std::make_shared<CKillTrigger>();
        const bool aiming = figures.killed < options.kills && run <= aimLimit;
        if (aiming) {
            ++figures.aimed;
            const int kind = std::uniform_int_distribution<int>(0, 2)(moments);
            // Relies on the values 0 to 2 of KillMoment being the three real moments, with None
            // outside that range.
            armed->moment = static_cast<KillMoment>(kind);
            // With no piece left to fetch, no body would be sent and a transfer or after-piece
            // trigger would not fire.
            if (armed->moment != KillMoment::Check && piecesMissing(start) == 0) {
                armed->moment = KillMoment::Check;
            }
            if (armed->moment == KillMoment::Check) {
                const uint64_t readable = CheckBytes(start, sizes);
                // Stops at nine tenths so that the kill falls before the check has read
                // everything: of 1000000 readable bytes at most 900000. A draw of 0 fires as soon
                // as the base is known.
                armed->threshold =
                    std::uniform_int_distribution<uint64_t>(0, readable * 9 / 10)(moments);
            } else if (armed->moment == KillMoment::Transfer) {
                // Counts over the whole run. With 65536-byte pieces the limit is 98304, so the
                // kill comes within the first piece and a half of body bytes.
                armed->threshold =
                    std::uniform_int_distribution<uint64_t>(1, options.pieceBytes * 3 / 2)(moments);
            } else {
                // Aims at the moments just after a piece has been sent, up to 2 ms later, when the
                // client may still be handling it.
                armed->pieceNumber = std::uniform_int_distribution<int>(1, 2)(moments);
                armed->delay =
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(moments));
            }
        }
        record.moment = armed->moment;
        // The run number and the trigger are set before the process starts, so that its first
        // requests carry the right number and its first events find the trigger.
        server.SetRun(run);
        {
            std::lock_guard guard(triggerLock);
            trigger = armed;
        }

        CJobProcess process({options.runJob, server.ManifestUrl(), save.string()},
                            (options.folder / ("run-" + std::to_string(run) + ".log")).string());
        armed->Arm(&process, &server, run);
        std::atomic<bool> stop{false};
        std::thread poller([&] {
            while (!stop) {
                // The check reads fast: spin while its kill is due, so that a
                // late wake-up cannot carry the kill past its end.
                const std::optional<uint64_t> base = armed->Base();
                // Once the trigger has fired, this branch is left and the loop sleeps between
                // rounds instead of spinning.
                if (armed->moment == KillMoment::Check && base && !armed->Fired()) {
                    const std::optional<uint64_t> read = process.BytesRead();
                    if (read && *read - *base >= armed->threshold) {
                        armed->Fire();
                    }
                    std::this_thread::yield();
                    continue;
                }
                const int64_t deadline = armed->deadline.load();
                if (deadline != 0 && Clock::now().time_since_epoch().count() >= deadline) {
                    armed->Fire();
                }
                std::this_thread::sleep_for(20us);
            }
        });
        if (!process.Wait(120s)) {
            figures.problems.push_back("run " + std::to_string(run) + " did not end in 120 s");
            process.Kill();
            process.Wait(30s);
        }
        // The order matters: the poller uses process directly and must be joined before process is
        // destroyed at the end of this round, and Disarm cuts off server threads that still hold a
        // copy of the trigger.
        stop = true;
        poller.join();
        armed->Disarm();
        {
            std::lock_guard guard(triggerLock);
            trigger.reset();
        }

        record.exitCode = process.ExitCode();
        // Both parts are needed. A trigger may fire just after the process ended by itself with 0,
        // and a kill after the 120 s limit also gives 137 without the trigger having fired.
        record.killed = armed->Fired() && record.exitCode == 128 + SIGKILL;
        record.inDownload = record.killed && armed->RequestsBeforeKill() > 0;
        if (record.killed) {
            ++figures.killed;
            ++(record.inDownload ? figures.killedInDownload : figures.killedInCheck);
        } else if (record.exitCode != 0) {
            ++figures.failedRuns;
            figures.problems.push_back("run " + std::to_string(run) + " ended with " +
                                       std::to_string(record.exitCode) + ": " + process.LastLine());
        }

        const std::vector<std::string> disk = ReadClient(save, files);
        // Torn: a piece that is neither what the run found nor what it verified.
        // Foreign: a byte that is neither, at its place.
        for (size_t f = 0; f < files.size(); ++f) {
            for (size_t p = 0; p < files[f].pieces.size(); ++p) {
                const std::string& piece = files[f].pieces[p];
                const std::string now = PieceOnDisk(disk[f], firsts[f][p], piece.size());
                const std::string was = PieceOnDisk(start[f], firsts[f][p], piece.size());
                // A piece must be wholly new or wholly untouched; PieceOnDisk pads both sides, so
                // growing the file with zeros counts as untouched.
                if (now == piece || now == was) {
                    continue;
                }
                ++record.tornPieces;
                size_t verified = 0; // the length of the verified prefix
                // Ends before the piece does, as now differs from piece here. If the old bytes are
                // 0000 and the new ones ABCD, AB00 has a verified prefix of 2 and no foreign byte,
                // while AB70 has one foreign byte and goes to the problems instead of the torn
                // list.
                while (verified < piece.size() && now[verified] == piece[verified]) {
                    ++verified;
                }
                uint64_t foreign = 0;
                for (size_t i = 0; i < piece.size(); ++i) {
                    foreign += now[i] != piece[i] && now[i] != was[i] ? 1 : 0;
                }
                record.foreignBytes += foreign;
                const std::string where = "run " + std::to_string(run) + ": the piece at " +
                                          std::to_string(firsts[f][p]) + " of " + files[f].name;
                if (foreign > 0) {
                    figures.problems.push_back(where + " holds " + std::to_string(foreign) +
                                               " bytes that are neither its old nor its new ones");
                } else {
                    figures.torn.push_back(where + " is torn: its first " +
                                           std::to_string(verified) +
                                           " bytes are the verified ones, the rest as before");
                }
            }
        }
        // Kept apart from sentBefore until the loop is done, so that two requests for one piece
        // within the same run do not count as a fetch repeated after a restart.
        std::set<std::pair<size_t, uint64_t>> sentNow;
        for (const ServedRange& range : server.Served()) {
            if (range.run != run) {
                continue;
            }
            record.pieceBytesSent += range.bytesSent;
            const auto piece = std::make_pair(range.file, range.first);
            // Gives the index of the piece that starts at range.first: 100 among 0, 100, 200 gives
            // 1. The range must start where a piece starts, or the next piece would be compared.
            const auto index = std::lower_bound(firsts[range.file].begin(),
                                                firsts[range.file].end(), range.first) -
                               firsts[range.file].begin();
            const std::string& wanted = files[range.file].pieces[static_cast<size_t>(index)];
            if (PieceOnDisk(start[range.file], range.first, wanted.size()) == wanted) {
                ++record.intactFetched;
            }
            // A request that was answered without any body bytes cost nothing and is not counted
            // as fetched, now or later.
            if (range.bytesSent > 0 && sentBefore.count(piece)) {
                ++record.refetchedPieces;
                record.refetchedBytes += range.bytesSent;
            }
            if (range.bytesSent > 0) {
                sentNow.insert(piece);
            }
        }
        sentBefore.insert(sentNow.begin(), sentNow.end());
        if (record.intactFetched > 0) {
            figures.problems.push_back("run " + std::to_string(run) + " fetched " +
                                       std::to_string(record.intactFetched) +
                                       " piece(s) that were intact on disk");
        }
        if (record.refetchedPieces > options.piecesInHand) {
            figures.problems.push_back("run " + std::to_string(run) + " fetched " +
                                       std::to_string(record.refetchedPieces) +
                                       " pieces again, more than could be in hand");
        }
        // The first run has no earlier one to repeat, so its certain 0 would pull the median down.
        if (run > 1) {
            figures.refetchedBytes.push_back(record.refetchedBytes);
            figures.refetchedPieces.push_back(record.refetchedPieces);
        }
        figures.tornPieces += record.tornPieces;
        figures.foreignBytes += record.foreignBytes;
        figures.intactFetched += record.intactFetched;
        figures.pieceBytesSent += record.pieceBytesSent;
        figures.runs.push_back(record);
        start = disk;

        // A run that was aimed at but finished first does not end the sweep, even with exit code
        // 0. The last run must be one without a kill, and a missing phase field compares unequal
        // to 4.0, which leaves complete false.
        if (record.exitCode == 0 && !aiming) {
            figures.complete = JsonNumber(process.LastLine(), "phase") == 4.0;
            break;
        }
    }
    if (!figures.complete) {
        figures.problems.push_back("no restart reported Complete");
    }

    const std::vector<std::string> end = ReadClient(save, files);
    for (size_t f = 0; f < files.size(); ++f) {
        // Compares whole files, which also catches a leftover tail or a file that is too short;
        // the comparison piece by piece ignores the one and pads the other with zeros.
        if (end[f] != files[f].Content()) {
            ++figures.corruptFiles;
            figures.problems.push_back(files[f].name + " differs from the client at the end");
        }
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return figures;
}
