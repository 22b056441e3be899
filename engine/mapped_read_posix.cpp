#include "mapped_read.h"

#include "bus_fault_guard_posix.h"
#include "md5.h"

#include <algorithm>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes mapped at once: large enough that the mapping calls cost little
// beside the digest, small enough to keep the address space and the page
// tables of several threads small.
constexpr uint64_t kWindow = 8u << 20;
// Below this, mapping and unmapping (and the other threads' page tables
// flushed at each unmap) cost more than the copy of a read saves.
constexpr uint64_t kLeastMapped = 512u << 10;

uint64_t PageSize() {
    static const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

} // namespace

MappedHash HashMapped(int fd, uint64_t offset, uint64_t size, CMd5Stream& md5) {
    if (fd < 0 || size < kLeastMapped || !CBusFaultGuard::Ready()) {
        return MappedHash::Unavailable;
    }
    const uint64_t page = PageSize();
    for (uint64_t done = 0; done < size;) {
        const uint64_t at = offset + done;
        const uint64_t start = at - at % page;
        const uint64_t lead = at - start;
        const uint64_t length = std::min(size - done, kWindow - lead);
        if (start > static_cast<uint64_t>(INT64_MAX) - (lead + length)) {
            return MappedHash::Unavailable;
        }
        // Populated at once: one call brings the whole window's pages in
        // (reading them from the disk if need be) instead of one fault each.
        void* view = ::mmap(nullptr, static_cast<size_t>(lead + length), PROT_READ,
                            MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(start));
        if (view == MAP_FAILED) {
            return MappedHash::Unavailable;
        }
        const char* bytes = static_cast<const char*>(view) + lead;
        // Past the file's end the mapping faults; the guard turns that into
        // a short read, as a cut file reads with pread.
        const bool whole = CBusFaultGuard::Run(view, static_cast<size_t>(lead + length), [&] {
            md5.Update(bytes, static_cast<size_t>(length));
        });
        ::munmap(view, static_cast<size_t>(lead + length));
        if (!whole) {
            return MappedHash::Short;
        }
        done += length;
    }
    // The bytes past a cut end within its last page read as zeros, with no
    // fault: the length now tells.
    struct stat info;
    if (size > 0 &&
        (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < offset + size)) {
        return MappedHash::Short;
    }
    return MappedHash::Done;
}
