// dos/listing.h: kept listings of busy directories, for lookups of a name
// without regard to case. Reading a directory again for every missing name
// makes n files created in one directory cost n squared (a create looks for
// each file it is about to write), so a directory read more than a few times
// has its listing kept, with an inotify watch that reports every entry added
// or removed since it was read. The kernel queues those events inside the
// very call that changes the directory, so a kept listing, brought up to date
// from the queue before each use, answers as a fresh read would.
//
// Contract:
//  - kFound and kMissing are the answers a fresh read of the directory would
//    give at the moment of the call; *entry (on kFound) is the name as the
//    directory holds it, the first in the directory's order when several
//    differ only in case.
//  - kUnknown means "read the directory yourself": the directory was read
//    only a few times so far (no instance or descriptor is spent on it), or
//    inotify cannot see every change there (no instance to be had, a file
//    system other than a local one), or it is not a directory.
//  - A directory removed, moved or made again under the same path is read
//    afresh; a forked child starts its own listings and never reads its
//    parent's queue. At most 8 listings are kept, the least used dropped.
//  - Thread-safe; the listings live until the process ends.
#pragma once

#include <string>
#include <string_view>

namespace dos {

enum class ListingAnswer { kFound, kMissing, kUnknown };

// Looks `name` up, without regard to ASCII case, in the directory `dir`
// ("" for the current one, else a path that may end in '/').
ListingAnswer lookup_in_listing(const std::string& dir, std::string_view name, std::string* entry);

}  // namespace dos
