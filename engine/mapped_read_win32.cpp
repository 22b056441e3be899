#include "mapped_read.h"

MappedHash HashMapped(int, uint64_t, uint64_t, CMd5Stream&) {
    return MappedHash::Unavailable; // the callers read instead
}
