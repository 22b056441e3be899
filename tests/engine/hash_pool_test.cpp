#include "hash_pool.h"
#include "md5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

class HashPoolTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { ASSERT_EQ(LoadMd5(), 0); }
    void TearDown() override { ReleaseMd5(); }
};

// Many jobs of different sizes, some empty, waited for out of order: every
// digest is the one-thread digest of its own bytes.
TEST_P(HashPoolTest, EveryJobGetsTheDigestOfItsOwnBytes) {
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    for (int i = 0; i < 64; ++i) {
        std::string bytes(static_cast<size_t>(random() % 200000), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        inputs.push_back(std::move(bytes));
    }
    inputs[5].clear();

    CHashPool pool(GetParam());
    std::atomic<int> notified{0};
    pool.SetNotify([&notified] { ++notified; });
    std::deque<CHashJob> jobs(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        jobs[i].data = inputs[i].data();
        jobs[i].size = inputs[i].size();
        pool.Submit(jobs[i]);
    }
    for (size_t i = inputs.size(); i-- > 0;) {
        pool.Wait(jobs[i]);
        ASSERT_TRUE(CHashPool::Done(jobs[i]));
        EXPECT_EQ(jobs[i].digest, Md5Hex(inputs[i].data(), inputs[i].size())) << "job " << i;
    }
    if (pool.Threads() > 0) {
        // Every job finished on a pool thread reported itself.
        while (notified.load() < static_cast<int>(inputs.size())) {
            std::this_thread::yield();
        }
    }
}

// A job can be submitted again once it is done; the destructor finishes
// whatever is still queued.
TEST_P(HashPoolTest, JobsAreReusedAndDrainedAtDestruction) {
    const std::string a = "abc";
    const std::string b(100000, 'x');
    std::deque<CHashJob> jobs(16);
    {
        CHashPool pool(GetParam());
        CHashJob& job = jobs[0];
        job.data = a.data();
        job.size = a.size();
        pool.Submit(job);
        pool.Wait(job);
        EXPECT_EQ(job.digest, u"900150983CD24FB0D6963F7D28E17F72");
        job.data = b.data();
        job.size = b.size();
        pool.Submit(job);
        pool.Wait(job);
        EXPECT_EQ(job.digest, Md5Hex(b.data(), b.size()));
        for (size_t i = 1; i < jobs.size(); ++i) {
            jobs[i].data = b.data();
            jobs[i].size = b.size();
            pool.Submit(jobs[i]);
        }
    }
    for (size_t i = 1; i < jobs.size(); ++i) {
        EXPECT_TRUE(CHashPool::Done(jobs[i]));
        EXPECT_EQ(jobs[i].digest, Md5Hex(b.data(), b.size()));
    }
}

// Jobs of bytes at hand, hashed side by side, among jobs that read their own
// bytes first: each gets its own digest, and its then runs once, on the
// thread that hashed it, before it is done.
TEST_P(HashPoolTest, JobsHashedTogetherAndJobsThatReadTheirBytes) {
    std::mt19937 random(11);
    std::vector<std::string> inputs;
    for (int i = 0; i < 40; ++i) {
        std::string bytes(static_cast<size_t>(random() % 70000 + (i % 3 == 0 ? 1 << 20 : 0)), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        inputs.push_back(std::move(bytes));
    }
    std::vector<std::string> read(inputs.size());
    std::deque<CHashJob> jobs(inputs.size());
    std::vector<std::atomic<int>> thens(inputs.size());
    {
        CHashPool pool(GetParam());
        for (size_t i = 0; i < inputs.size(); ++i) {
            CHashJob& job = jobs[i];
            if (i % 4 == 1) {
                job.fill = [&, i] {
                    read[i] = inputs[i];
                    jobs[i].data = read[i].data();
                    jobs[i].size = read[i].size();
                    return true;
                };
            } else {
                job.data = inputs[i].data();
                job.size = inputs[i].size();
            }
            job.then = [&, i] {
                EXPECT_FALSE(CHashPool::Done(jobs[i]));
                EXPECT_EQ(jobs[i].digest, Md5Hex(inputs[i].data(), inputs[i].size()));
                ++thens[i];
            };
            pool.Submit(job);
        }
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(CHashPool::Done(jobs[i]));
        EXPECT_EQ(jobs[i].digest, Md5Hex(inputs[i].data(), inputs[i].size())) << "job " << i;
        EXPECT_EQ(thens[i].load(), 1) << "job " << i;
    }
}

// 1 thread, several, and the cores of the machine (0), capped at 8.
INSTANTIATE_TEST_SUITE_P(Threads, HashPoolTest, ::testing::Values(1u, 3u, 0u));

TEST(HashPool, ThreadCountFollowsTheCoresAndTheCap) {
    EXPECT_GE(CHashPool::UsableCores(), 1u);
    CHashPool pool;
    EXPECT_EQ(pool.Threads(), std::min(CHashPool::UsableCores(), CHashPool::kMaxThreads));
    CHashPool many(64);
    EXPECT_EQ(many.Threads(), CHashPool::kMaxThreads);
}

} // namespace
